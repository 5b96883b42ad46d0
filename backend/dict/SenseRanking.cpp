#include "backend/dict/SenseRanking.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace quorvelle::backend {

namespace {

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace

std::vector<std::string> rankSenses(
    const std::vector<SenseCandidate>& candidates, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations) {
  constexpr std::size_t kUnplaced = std::numeric_limits<std::size_t>::max();
  struct Placed {
    std::size_t position;  // of the word among the reverse translations; kUnplaced when absent
    std::size_t examples;
    std::size_t order;
  };
  std::vector<Placed> placed;
  placed.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::vector<std::string> back = reverseTranslations(candidates[i].translation);
    auto found = std::find_if(back.begin(), back.end(), [&](const std::string& word) {
      return equalsIgnoringAsciiCase(word, englishWord);
    });
    placed.push_back({found == back.end() ? kUnplaced : static_cast<std::size_t>(found - back.begin()),
                      candidates[i].examples, i});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    bool aPlaced = a.position != kUnplaced, bPlaced = b.position != kUnplaced;
    if (aPlaced != bPlaced) return aPlaced;
    if (!aPlaced) return false;
    if (a.examples != b.examples) return a.examples > b.examples;
    return a.position < b.position;
  });
  std::vector<std::string> ranked;
  ranked.reserve(candidates.size());
  for (const Placed& candidate : placed) ranked.push_back(candidates[candidate.order].translation);
  return ranked;
}

std::vector<std::string> rankByReverse(
    const std::vector<std::string>& translations, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations) {
  std::vector<SenseCandidate> candidates;
  candidates.reserve(translations.size());
  for (const std::string& translation : translations) candidates.push_back({translation, 0});
  return rankSenses(candidates, englishWord, reverseTranslations);
}

}  // namespace quorvelle::backend
