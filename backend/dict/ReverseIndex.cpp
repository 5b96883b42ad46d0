#include "backend/dict/ReverseIndex.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "backend/common/Text.h"
#include "backend/dict/DictdDictionary.h"
#include "backend/dict/WordTranslation.h"

namespace quorvelle::backend {
namespace {

// A dictd index number (base64: A-Z a-z 0-9 + /); nothing when it holds another character.
std::optional<std::size_t> indexNumber(std::string_view text) {
  std::size_t value = 0;
  for (const char c : text) {
    std::size_t digit = 0;
    if (c >= 'A' && c <= 'Z') {
      digit = static_cast<std::size_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<std::size_t>(c - 'a') + 26;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<std::size_t>(c - '0') + 52;
    } else if (c == '+') {
      digit = 62;
    } else if (c == '/') {
      digit = 63;
    } else {
      return std::nullopt;
    }
    value = value * 64 + digit;
  }
  return value;
}

std::string readData(const std::filesystem::path& data) {
  std::string text;
  if (data.extension() == ".dz") {
    gzFile file = gzopen(data.c_str(), "rb");
    if (file == nullptr) throw DictionaryError("The dictionary file " + data.string() + " cannot be read.");
    char buffer[1 << 16];
    int read = 0;
    while ((read = gzread(file, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(read));
    const bool failed = read < 0;
    gzclose(file);
    if (failed)
      throw DamagedDictionary("The dictionary file " + data.string() + " is damaged: it does not inflate.");
    return text;
  }
  std::ifstream in(data, std::ios::binary);
  if (!in) throw DictionaryError("The dictionary file " + data.string() + " cannot be read.");
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return text;
}

}  // namespace

std::unique_ptr<ReverseIndex> ReverseIndex::build(const std::filesystem::path& index,
                                                  const std::filesystem::path& data) {
  std::ifstream lines(index);
  if (!lines) throw DictionaryError("The dictionary file " + index.string() + " cannot be read.");
  const std::string text = readData(data);
  auto built = std::make_unique<ReverseIndex>();
  std::string line;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    const auto second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (second == std::string::npos || tab == 0) continue;
    const std::string headword = line.substr(0, tab);
    // dictd's own entries ("00databaseinfo") and numbers are no words of the language.
    if (headword.find_first_of("0123456789") != std::string::npos) continue;
    const auto offset = indexNumber(std::string_view(line).substr(tab + 1, second - tab - 1));
    const auto length = indexNumber(std::string_view(line).substr(second + 1));
    if (!offset || !length || *offset > text.size() || *length > text.size() - *offset) continue;
    const std::string_view entry = std::string_view(text).substr(*offset, *length);
    std::size_t position = 0;
    for (const Sense& sense : freedictSenses(entry, headword)) {
      if (position >= kTranslationsIndexed) break;
      std::string english = asciiLower(sense.translation);
      if (english.starts_with("to ")) english.erase(0, 3);
      auto& headwords = built->byEnglish_[english];
      if (headwords.size() < 32) headwords.push_back({headword, position});
      ++position;
    }
  }
  for (auto& [english, headwords] : built->byEnglish_) {
    std::stable_sort(headwords.begin(), headwords.end(),
                     [](const Headword& a, const Headword& b) { return a.position < b.position; });
  }
  return built;
}

std::vector<ReverseIndex::Headword> ReverseIndex::headwordsFor(std::string_view english) const {
  const auto found = byEnglish_.find(std::string(english));
  return found == byEnglish_.end() ? std::vector<Headword>{} : found->second;
}

}  // namespace quorvelle::backend
