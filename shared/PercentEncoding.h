#pragma once

// Percent-encoding, as URLs carry bytes: one encoder and one decoder for the program and its backend.
// Standard C++ only: the program and the backend both include it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::shared {

// A-Z a-z 0-9 - . _ ~: the bytes a URL carries as they are anywhere.
constexpr bool isUnreservedURLByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Percent-encodes every byte for which `keep` is false (UTF-8 stays UTF-8, byte by byte); by default every
// byte but the unreserved ones.
template <typename Keep>
std::string percentEncode(std::string_view text, const Keep& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}
inline std::string percentEncode(std::string_view text) {
  return percentEncode(text, isUnreservedURLByte);
}

// Decodes %XX escapes; nothing when an escape is cut or not hexadecimal.
inline std::optional<std::string> percentDecode(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex(text[i + 1]);
    const int low = hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace quorvelle::shared
