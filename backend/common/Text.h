#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::backend {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool isValidUtf8(std::string_view text);
// ASCII letters in lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);
// `text` without the blanks and the punctuation a selection often carries around a word ("house." and
// "«house»" give "house"); an apostrophe or hyphen inside stays.
std::string trimmedWord(std::string_view text);
// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);
// Decodes %XX escapes; nothing when an escape is cut or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace quorvelle::backend
