#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backend/dict/SenseRanking.h"

namespace quorvelle::backend {

// What one pivot language gives for an English word: its first translations ("maison" into French for
// "house"), and what its dictionary into the target gives for them ("huis, pand" into Dutch).
struct PivotReach {
  std::string language;            // the pivot's name ("French")
  std::vector<std::string> words;  // the target's words, in the order the pivot gives them
  std::vector<std::string> via;    // the pivot's word each of `words` comes through (none in tests)
};

// A word of the target and the pivots that reach it, in the order of `reaches`.
struct Triangulated {
  std::string word;
  std::vector<std::size_t> pivots;  // indexes into the reaches
  std::string via;                  // the first of those pivots' word it comes through
};

// The target's words reached through two or more pivots, most pivots first, then by where the first pivot
// to reach them has them. A pivot's homonym seldom lands on the same target word through another language
// ("bar" is the adjective "cash" in German, a counter in French): what two independent pivots agree on is
// the same sense. A pivot that reaches a word twice counts once.
std::vector<Triangulated> triangulate(const std::vector<PivotReach>& reaches);

// How many pivots reach `word` (zero or one where `triangulate` left it out).
std::size_t pivotsReaching(const std::vector<PivotReach>& reaches, const std::string& word);

// Whether the pivots' vote could change the first of the candidates an answer shows (ranked by
// rankWordCandidates): one of the next two trails the first by no more than the vote can give. The pivots
// are asked only then: each is a ranking of its own and a look-up in its dictionary into the target.
bool pivotsMayReorder(const std::vector<WordCandidate>& ranked);

// The candidates ranked again with the pivots' vote (triangulationVote) added to their sense votes.
void reorderByPivots(std::vector<WordCandidate>& ranked, const std::vector<PivotReach>& reaches);

}  // namespace quorvelle::backend
