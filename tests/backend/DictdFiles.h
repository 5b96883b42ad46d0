#pragma once

// dictd dictionaries written by tests: an index of "headword<TAB>offset<TAB>length" lines, the numbers in
// dictd's base 64, beside the entries' text.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvelle::test {

// `value` in dictd's base 64 (most significant digit first, no padding).
inline std::string dictdBase64(std::uint64_t value) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 64]);
    value /= 64;
  } while (value != 0);
  return digits;
}

// Writes `folder`/`name`.index and an uncompressed `name`.dict holding `entries` (headword, text) in order.
inline void writeDictd(const std::filesystem::path& folder, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string index, data;
  for (const auto& [headword, text] : entries) {
    index += headword + "\t" + dictdBase64(data.size()) + "\t" + dictdBase64(text.size()) + "\n";
    data += text;
  }
  std::ofstream(folder / (name + ".index"), std::ios::binary) << index;
  std::ofstream(folder / (name + ".dict"), std::ios::binary) << data;
}

}  // namespace quorvelle::test
