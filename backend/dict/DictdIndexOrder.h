#pragma once

// The orders a dictd index may be sorted in, and how headwords compare in each: the order an index is in is
// guessed from its lines when it is opened. (Internal to the dictd reader: DictdDictionary.cpp and the files
// beside it.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

namespace quorvelle::backend::dictd {

inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

inline bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The orders a dictd index may be sorted in. dictfmt sorts with sort(1): byte order under --allchars in the C
// locale, otherwise "dictionary order, folded case" (-df), which in the C locale ignores every byte that is
// not an ASCII letter, digit or blank, and in a UTF-8 locale keeps the letters beyond ASCII.
enum class Order { Bytes, FoldedCase, DictionaryKeepHigh, DictionaryAscii };
constexpr std::array kOrders{Order::Bytes, Order::FoldedCase, Order::DictionaryKeepHigh,
                             Order::DictionaryAscii};

inline bool keepsByte(Order order, unsigned char c) {
  switch (order) {
    case Order::Bytes:
    case Order::FoldedCase:
      return true;
    case Order::DictionaryKeepHigh:
      return c >= 0x80 || isAsciiAlnum(c) || c == ' ';
    case Order::DictionaryAscii:
      return isAsciiAlnum(c) || c == ' ';
  }
  return true;
}

inline int compareIn(Order order, std::string_view a, std::string_view b) {
  if (order == Order::Bytes) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const bool fold = order != Order::Bytes;
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && !keepsByte(order, static_cast<unsigned char>(a[i]))) ++i;
    while (j < b.size() && !keepsByte(order, static_cast<unsigned char>(b[j]))) ++j;
    if (i == a.size() || j == b.size()) break;
    unsigned char x = static_cast<unsigned char>(fold ? asciiLower(a[i]) : a[i]);
    unsigned char y = static_cast<unsigned char>(fold ? asciiLower(b[j]) : b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  bool aLeft = i < a.size(), bLeft = j < b.size();
  return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

}  // namespace quorvelle::backend::dictd
