#pragma once

// Where the program keeps the user's Gemini key in the desktop keyring, which the backend reads: an item
// with the attributes "service" and "account" under the schema named here. Standard C++ only: the program
// and the backend both include it.

namespace quorvelle::shared {

// The libsecret schema of every item the program stores, and its two attributes (strings).
inline constexpr const char* kKeyringSchema = "com.quorvelle.GenericPassword";
inline constexpr const char* kServiceAttribute = "service";
inline constexpr const char* kAccountAttribute = "account";

// The Gemini key's item.
inline constexpr const char* kGeminiKeyService = "com.quorvelle.gemini";
inline constexpr const char* kGeminiKeyAccount = "apiKey";

}  // namespace quorvelle::shared
