#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// The translations of `englishWord` reordered by what the reverse dictionary says of each: a candidate whose
// own translations back into English name the word earlier comes first. Bilingual dictionaries list an
// English word's senses in the target language's alphabetical order ("house": "Geschlecht, Familie" before
// "Haus"), so the entry's order says little about which sense is the common one.
//
// `reverseTranslations(candidate)` gives the candidate's translations into English in the reverse
// dictionary's order (empty when it does not know the candidate). The order is stable; a candidate whose
// reverse translations do not name the word keeps its place among the others, after every candidate whose do.
std::vector<std::string> rankByReverse(
    const std::vector<std::string>& translations, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations);

// A translation and the number of usage examples the entry (or entries) it comes from give: lexicographers
// give examples to the common senses ("house": six under "Haus", none under "Geschlecht, Familie"), which the
// reverse dictionary alone cannot tell apart (it gives "house" second for "Geschlecht", third for "Haus").
struct SenseCandidate {
  std::string translation;
  std::size_t examples = 0;
};

// rankByReverse with the examples first: among the candidates whose reverse translations name the word, the
// ones with more examples come first, then by the word's place in the reverse translations; the others follow
// in their order.
std::vector<std::string> rankSenses(
    const std::vector<SenseCandidate>& candidates, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations);

}  // namespace quorvelle::backend
