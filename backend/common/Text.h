#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/PercentEncoding.h"

namespace quorvelle::backend {

// One code point of UTF-8 and how many bytes it takes.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
// The code point whose bytes start at `text[at]`; nothing where they are not well-formed UTF-8 (an
// overlong form, a surrogate, a value past U+10FFFF, a cut or stray byte).
std::optional<CodePoint> codePointAt(std::string_view text, std::size_t at);
// Whether `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// The code points of `text`; nothing when it is not well-formed UTF-8.
std::optional<std::u32string> decodeUtf8(std::string_view text);
// The code points of the well-formed parts of `text`: a malformed byte counts as nothing.
std::u32string decodeValidUtf8(std::string_view text);
// Appends `c`'s UTF-8 to `out`.
void appendUtf8(std::string& out, char32_t c);
std::string encodeUtf8(std::u32string_view text);
// ASCII letters in lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);
// The small letter of a capital of ASCII, Latin-1, Latin Extended-A, Greek or Cyrillic; any other code
// point unchanged.
char32_t lowerCaseLetter(char32_t c);
// The text with those capitals in lower case; a malformed byte becomes U+FFFD.
std::string lowerCaseLetters(std::string_view text);
// `text` without the blanks (spaces, tabs, line ends) around it.
std::string trimmedBlanks(std::string_view text);
// `text` without the blanks and the punctuation a selection often carries around a word ("house." and
// "«house»" give "house"); an apostrophe or hyphen inside stays.
std::string trimmedWord(std::string_view text);
// Percent-encoding (every byte but A-Z a-z 0-9 - . _ ~) and its decoding, as the program does it.
using shared::percentDecode;
using shared::percentEncode;

}  // namespace quorvelle::backend
