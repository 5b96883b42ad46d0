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

}  // namespace quorvelle::backend

namespace quorvelle::backend {

namespace {

// How many candidates the reverse dictionary is asked about (each look-up may inflate a chunk of it): the
// most likely ones by the other evidence, among which the common senses are.
constexpr std::size_t kReverseChecked = 32;

double partOfSpeechShare(char partOfSpeech, const std::array<std::uint64_t, 4>& use) {
  const std::uint64_t total = use[0] + use[1] + use[2] + use[3];
  std::size_t index = 4;
  if (partOfSpeech == 'n') index = 0;
  if (partOfSpeech == 'v') index = 1;
  if (partOfSpeech == 'a') index = 2;
  if (partOfSpeech == 'r') index = 3;
  // Nothing known either way: as likely as not.
  if (partOfSpeech == 'p') return 0;  // a name ("Apple", the company) is not the word's common sense
  if (total == 0 || index == 4) return 0.4;
  return (static_cast<double>(use[index]) + 0.5) / (static_cast<double>(total) + 2.0);
}

double priorScore(const WordCandidate& candidate, const std::array<std::uint64_t, 4>& use) {
  double score = 6.0 * partOfSpeechShare(candidate.partOfSpeech, use);
  score += 0.75 * static_cast<double>(std::min<std::size_t>(candidate.examples, 4));
  if (candidate.dictionaries > 1) score += 2.5 * static_cast<double>(candidate.dictionaries - 1);
  if (candidate.mentions > 1)
    score += 1.0 * static_cast<double>(std::min<std::size_t>(candidate.mentions - 1, 3));
  if (candidate.specialised) score -= 2.0;
  // First in one of two dictionaries that both give it (FreeDict beside Müller), or the pivot's first.
  if (candidate.dictionaries != 1) score += 1.5 * static_cast<double>(candidate.firstListed);
  if (candidate.throughGerman) score += candidate.dictionaries > 0 ? 2.0 : -2.0;
  score -= 0.03 * static_cast<double>(std::min<std::size_t>(candidate.order, 40));
  const auto words =
      static_cast<std::size_t>(std::count(candidate.translation.begin(), candidate.translation.end(), ' ')) +
      1;
  score -= 0.8 * static_cast<double>(words - 1);
  if (words > 3) score -= 3.0;
  if (!candidate.translation.empty() && candidate.translation.back() == '!') score -= 4.0;
  return score;
}

double reverseScore(const ReverseEvidence& evidence) {
  double score = 0;
  if (evidence.position) {
    score += 3.0;
    if (*evidence.position == 0) score += 2.5;
    if (*evidence.position == 1) score += 1.0;
    if (*evidence.position > 1 && *evidence.position <= 4) score += 0.5;
    score += 0.2 * static_cast<double>(std::min<std::size_t>(evidence.breadth, 12));
  }
  if (evidence.common) score += 2.0;
  return score;
}

}  // namespace

std::vector<WordCandidate> rankWordCandidates(
    std::vector<WordCandidate> candidates, const std::array<std::uint64_t, 4>& use,
    const std::function<ReverseEvidence(std::string_view)>& reverse) {
  std::vector<double> scores(candidates.size());
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    scores[i] = priorScore(candidates[i], use);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (reverse) {
    for (std::size_t i = 0; i < order.size() && i < kReverseChecked; ++i) {
      scores[order[i]] += reverseScore(reverse(candidates[order[i]].translation));
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  std::vector<WordCandidate> ranked;
  ranked.reserve(candidates.size());
  for (const std::size_t index : order) ranked.push_back(std::move(candidates[index]));
  return ranked;
}

}  // namespace quorvelle::backend
