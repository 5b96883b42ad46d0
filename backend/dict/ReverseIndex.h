#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvelle::backend {

// A dictionary from a target language into English read the other way: under each English word, the
// headwords whose entries give it among their first translations ("cama": "bed, couch" under "bed"). For an
// English word the dictionary into the target lacks ("pool" in English-Japanese). Read whole once (a fraction
// of a second for the larger ones), then kept.
class ReverseIndex {
 public:
  struct Headword {
    std::string headword;
    std::size_t position = 0;  // of the English word among the entry's translations
  };
  // How many of an entry's first translations are indexed.
  static constexpr std::size_t kTranslationsIndexed = 3;

  // Reads the dictd files (`data` dictzip or plain). Throws DictionaryError when one cannot be read.
  static std::unique_ptr<ReverseIndex> build(const std::filesystem::path& index,
                                             const std::filesystem::path& data);

  // The headwords giving `english` (in lower case), most direct first (by position, then index order);
  // empty when none does.
  std::vector<Headword> headwordsFor(std::string_view english) const;

 private:
  std::unordered_map<std::string, std::vector<Headword>> byEnglish_;
};

}  // namespace quorvelle::backend
