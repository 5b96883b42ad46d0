// A word through several pivot languages at once: the English word into each language Debian has a
// dictionary from English into and one from it into the target (WikDict's, made from Wiktionary), then into
// the target. Each pivot alone strays with its own homonyms; where two of them land on the same target
// word, that word is the sense they share.
#include "backend/dict/Triangulation.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "backend/dict/WordTranslator.h"

namespace quorvelle::backend {
namespace {

// The pivots, by the program's codes, in the order their English dictionaries are trusted (German's is by
// far the largest). A pivot counts only where its dictionary into the target is installed.
constexpr std::array<std::string_view, 8> kPivotCodes = {"de", "fr", "it", "pl", "sv", "es", "nl", "el"};
// How many pivots that reach the target are asked, German first: each is a ranking of its own, about as long
// as the answer's (three agreeing with German decide nearly as well as six).
constexpr std::size_t kPivotsAsked = 4;
// How many of a pivot's first translations are carried into the target: its first is often a near synonym
// of the second ("Haus", "Gebäude"), and a third is mostly another sense.
constexpr std::size_t kPivotWordsCarried = 2;
// What each further pivot agreeing on a candidate is worth, up to kPivotsCounted of them: about what the
// reverse dictionary naming the word is (two pivots), or the word's most used sense (three).
constexpr double kPivotAgreementWeight = 2.5;
constexpr std::size_t kPivotsCounted = 3;

}  // namespace

std::vector<Triangulated> triangulate(const std::vector<PivotReach>& reaches) {
  std::vector<Triangulated> found;
  std::vector<std::size_t> firstPlace;  // where the first pivot to reach each word has it
  for (std::size_t pivot = 0; pivot < reaches.size(); ++pivot) {
    const auto& words = reaches[pivot].words;
    for (std::size_t place = 0; place < words.size(); ++place) {
      const std::string& word = words[place];
      if (word.empty()) continue;
      auto same =
          std::find_if(found.begin(), found.end(), [&](const Triangulated& t) { return t.word == word; });
      if (same == found.end()) {
        found.push_back({word, {pivot}, place < reaches[pivot].via.size() ? reaches[pivot].via[place] : ""});
        firstPlace.push_back(place);
      } else if (same->pivots.back() != pivot) {
        same->pivots.push_back(pivot);
      }
    }
  }
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (found[a].pivots.size() != found[b].pivots.size())
      return found[a].pivots.size() > found[b].pivots.size();
    if (found[a].pivots.front() != found[b].pivots.front())
      return found[a].pivots.front() < found[b].pivots.front();
    return firstPlace[a] < firstPlace[b];
  });
  std::vector<Triangulated> agreed;
  for (const std::size_t i : order) {
    if (found[i].pivots.size() >= 2) agreed.push_back(std::move(found[i]));
  }
  return agreed;
}

std::size_t pivotsReaching(const std::vector<PivotReach>& reaches, const std::string& word) {
  return static_cast<std::size_t>(std::count_if(reaches.begin(), reaches.end(), [&](const PivotReach& reach) {
    return std::find(reach.words.begin(), reach.words.end(), word) != reach.words.end();
  }));
}

double triangulationVote(const WordCandidate& candidate) {
  if (candidate.pivotsAgreeing < 2) return 0;
  return kPivotAgreementWeight * static_cast<double>(std::min(candidate.pivotsAgreeing - 1, kPivotsCounted));
}

bool pivotsMayReorder(const std::vector<WordCandidate>& ranked) {
  if (ranked.size() < 2) return false;
  const double most = kPivotAgreementWeight * static_cast<double>(kPivotsCounted);
  const std::size_t shown = std::min<std::size_t>(ranked.size(), 3);
  for (std::size_t i = 1; i < shown; ++i) {
    if (ranked.front().senseVotes - ranked[i].senseVotes <= most) return true;
  }
  return false;
}

void reorderByPivots(std::vector<WordCandidate>& ranked, const std::vector<PivotReach>& reaches) {
  if (reaches.size() < 2) return;
  for (auto& candidate : ranked) {
    candidate.pivotsAgreeing = pivotsReaching(reaches, candidate.translation);
    candidate.senseVotes += triangulationVote(candidate);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const WordCandidate& a, const WordCandidate& b) {
    return a.senseVotes + targetFrequencyVote(a) > b.senseVotes + targetFrequencyVote(b);
  });
}

std::vector<std::pair<const TargetLanguage*, std::string>> WordTranslator::pivotsInto(
    const TargetLanguage& target) const {
  std::vector<std::pair<const TargetLanguage*, std::string>> pivots;
  if (target.freedict.empty()) return pivots;
  for (const std::string_view code : kPivotCodes) {
    const TargetLanguage* pivot = findTarget(code);
    if (pivot == nullptr || pivot->freedict.empty() || pivot->freedict == target.freedict) continue;
    std::string into = "freedict-" + pivot->freedict + "-" + target.freedict;
    if (hasDictionary(into)) pivots.emplace_back(pivot, std::move(into));
  }
  return pivots;
}

std::vector<PivotReach> WordTranslator::pivotReaches(const std::vector<std::string>& forms,
                                                     const TargetLanguage& target,
                                                     const std::vector<WordCandidate>& german,
                                                     int partOfSpeech) {
  std::vector<PivotReach> reaches;
  for (const auto& [pivot, into] : pivotsInto(target)) {
    if (reaches.size() >= kPivotsAsked) break;
    try {
      const DictdDictionary& fromPivot = dictionary(into);
      const std::vector<WordCandidate> pivotWords =
          pivot->code == "de" ? german : rankedCandidates(forms, *pivot, false, partOfSpeech);
      PivotReach reach;
      reach.language = pivot->name;
      for (std::size_t i = 0; i < pivotWords.size() && i < kPivotWordsCarried; ++i) {
        // A translation only German's pivot gives is not the pivot language's own word.
        if (pivotWords[i].dictionaries == 0) continue;
        std::string word = pivotWords[i].translation;
        if (pivot->code == "de" && word.starts_with("sich ") && word.size() > 5) word.erase(0, 5);
        for (auto& translation : firstSenseTranslations(fromPivot, word, pivotWords[i].partOfSpeech)) {
          if (std::find(reach.words.begin(), reach.words.end(), translation) != reach.words.end()) continue;
          reach.words.push_back(std::move(translation));
          reach.via.push_back(word);
        }
      }
      if (!reach.words.empty()) reaches.push_back(std::move(reach));
    } catch (const DictionaryError&) {
      // That pivot cannot be read: the others decide.
    }
  }
  return reaches;
}

void WordTranslator::openPivots(const std::string& word, const TargetLanguage& target) {
  if (target.code == "ja") return;
  for (const auto& [pivot, into] : pivotsInto(target)) {
    try {
      const DictdDictionary& fromPivot = dictionary(into);
      for (const auto& candidate : rankedCandidates({word}, *pivot, false, -1)) {
        (void)fromPivot.lookup(candidate.translation);
        break;
      }
    } catch (const DictionaryError&) {
      // Said by the request that needs it, if any.
    }
  }
}

void WordTranslator::gatherThroughPivots(const std::vector<PivotReach>& reaches,
                                         std::vector<WordCandidate>& pool) {
  if (reaches.size() < 2) return;
  std::vector<WordCandidate> agreed;
  for (const Triangulated& found : triangulate(reaches)) {
    auto same = std::find_if(pool.begin(), pool.end(), [&](const WordCandidate& candidate) {
      return candidate.translation == found.word;
    });
    if (same != pool.end()) {
      same->otherSense = false;
      continue;
    }
    WordCandidate candidate;
    candidate.translation = found.word;
    candidate.order = agreed.size();
    candidate.mentions = found.pivots.size();
    candidate.pivot = found.via;
    candidate.pivotLanguage = reaches[found.pivots.front()].language;
    agreed.push_back(std::move(candidate));
  }
  for (auto& candidate : agreed) pool.push_back(std::move(candidate));
}

}  // namespace quorvelle::backend
