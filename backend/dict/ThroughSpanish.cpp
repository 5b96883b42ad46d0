// A word into Italian or Portuguese through Spanish: English-Italian is FreeDict's smallest dictionary among
// the large languages (no "hot", "eat", "park", "shirt"), English-Portuguese lists its senses in no order of
// use, while English-Spanish is large and its ranking strong; Apertium's Spanish-Italian and
// Spanish-Portuguese pairs translate Spanish lemmas into the target's.
#include <algorithm>
#include <string>
#include <string_view>

#include "backend/common/Text.h"
#include "backend/dict/WordTranslation.h"
#include "backend/dict/WordTranslator.h"

namespace quorvelle::backend {
namespace {

// The Apertium pair from Spanish into a target, where one helps: empty for the others.
std::string_view spanishPairInto(std::string_view code) {
  if (code == "it") return "spa-ita";
  if (code == "pt") return "es-pt";
  return {};
}

// How many of Spanish's first candidates are translated (as an answer shows them: fewer or more lost right
// answers on the tuning table).
constexpr std::size_t kSpanishAsked = 3;
// Where a candidate only Spanish gives stands among the target's own dictionaries' translations: after them.
constexpr std::size_t kAfterOwn = 20;
// How long the pair's dictionaries may take for a word's Spanish candidates (a few milliseconds when well).
constexpr std::chrono::seconds kLexiconBound{2};

// A Spanish verb by its base form, as the pair's dictionaries list it: "comerse" (English-Spanish's only
// translation of "eat") is "comer" with the reflexive pronoun.
std::string withoutReflexive(std::string verb) {
  if (verb.size() > 5 && verb.find(' ') == std::string::npos &&
      (verb.ends_with("arse") || verb.ends_with("erse") || verb.ends_with("irse") || verb.ends_with("írse")))
    verb.erase(verb.size() - 2);
  return verb;
}

}  // namespace

ApertiumLexicon& WordTranslator::lexicon(const std::string& mode) {
  const std::lock_guard lock(lexiconsMutex_);
  auto& slot = lexicons_[mode];
  if (!slot) {
    slot = std::make_unique<ApertiumLexicon>(config_.apertiumModes, mode, kLexiconBound,
                                             std::chrono::seconds(config_.idleSeconds));
  }
  return *slot;
}

void WordTranslator::gatherFromEnglishSpanishPair(const std::vector<std::string>& forms,
                                                  const TargetLanguage& target,
                                                  std::vector<WordCandidate>& pool) {
  if (target.code != "es") return;
  ApertiumLexicon& englishSpanish = lexicon("eng-spa");
  if (!englishSpanish.installed()) return;
  // A translation Spanish-English knows and names neither the word nor a word of one of its senses by is
  // another sense ("caja", a box, for "kit"): left out, as the pair gives each of its few translations
  // with no order of use.
  const DictdDictionary* spanishEnglish = nullptr;
  try {
    spanishEnglish = &dictionary("freedict-spa-eng");
  } catch (const DictionaryError&) {
    // Not installed: the pair's word stands.
  }
  const auto anotherSense = [&](const std::string& spanish, const std::string& english) {
    if (spanishEnglish == nullptr) return false;
    std::vector<std::string> back;
    for (const auto& entry : spanishEnglish->lookup(spanish)) {
      for (auto word : freedictTranslations(entry, spanish)) {
        word = asciiLower(word);
        if (word.starts_with("to ")) word.erase(0, 3);
        back.push_back(std::move(word));
      }
    }
    if (back.empty()) return false;
    std::vector<std::string> senseWords = {english};
    for (auto& sense : wordNet().senses(english)) {
      for (auto& word : sense.words) senseWords.push_back(asciiLower(word));
    }
    return std::none_of(back.begin(), back.end(), [&](const std::string& word) {
      return std::find(senseWords.begin(), senseWords.end(), word) != senseWords.end();
    });
  };
  // The first form the pair has (its own lemma: "update", not "updated", which is asked by its base form).
  for (const std::string& form : forms) {
    const std::string english = asciiLower(form);
    const auto translated = englishSpanish.translate({english});
    std::size_t order = 0;
    for (const auto& translation : translated.front()) {
      if (translation.partOfSpeech == 'p') continue;  // a name
      if (anotherSense(translation.lemma, english)) continue;
      if (std::any_of(pool.begin(), pool.end(),
                      [&](const WordCandidate& c) { return c.translation == translation.lemma; }))
        continue;
      WordCandidate candidate;
      candidate.translation = translation.lemma;
      candidate.partOfSpeech = translation.partOfSpeech;
      candidate.order = order;
      candidate.dictionaries = 1;
      candidate.mentions = 1;
      candidate.firstListed = order == 0 ? 1 : 0;
      candidate.inLexicon = true;
      pool.push_back(std::move(candidate));
      ++order;
    }
    if (!pool.empty()) return;
  }
}

void WordTranslator::gatherThroughSpanish(const std::vector<std::string>& forms, const TargetLanguage& target,
                                          std::vector<WordCandidate>& pool) {
  const std::string_view mode = spanishPairInto(target.code);
  const TargetLanguage* spanish = findTarget("es");
  if (mode.empty() || spanish == nullptr) return;
  ApertiumLexicon& pair = lexicon(std::string(mode));
  if (!pair.installed()) return;
  std::vector<WordCandidate> spanishRanked;
  try {
    // English-Spanish's own candidates; through the German pivot where it lacks the word ("soldier",
    // "organ", "stage"). (The pivot for every word, as Spanish's own answer has it, ranked about as well on
    // the tuning table and cost a millisecond more a word.)
    spanishRanked = rankedCandidates(forms, *spanish, false);
    if (spanishRanked.empty()) spanishRanked = rankedCandidates(forms, *spanish, true);
  } catch (const DictionaryError&) {
    return;  // English-Spanish is not installed
  }
  std::vector<std::string> lemmas;
  // As Spanish's answer shows them: a translation only the German pivot gives where it comes first.
  const bool pivotFirst = !spanishRanked.empty() && spanishRanked.front().dictionaries == 0;
  std::erase_if(spanishRanked, [&](const WordCandidate& c) { return c.dictionaries == 0 && !pivotFirst; });
  for (const auto& candidate : spanishRanked) {
    if (lemmas.size() == kSpanishAsked) break;
    lemmas.push_back(withoutReflexive(candidate.translation));
  }
  const auto translated = pair.translate(lemmas);
  // Each translation counts as a dictionary more for a candidate the target's own dictionaries give
  // (Spanish's first as much as the others: more lost right answers). Where they give nothing, the
  // candidates are these, in Spanish's order; where they give some, only the first translation of Spanish's
  // first is one more, after theirs: the others added as many right words as wrong senses ("bed": "madre",
  // through a river's bed; "station": "stagione", a season).
  const bool hadOwn = !pool.empty();
  std::size_t order = 0;
  for (std::size_t s = 0; s < translated.size(); ++s) {
    bool firstOfThisOne = true;
    for (const auto& translation : translated[s]) {
      if (translation.partOfSpeech == 'p') continue;
      // A feminine noun only for Spanish's first candidate, from English-Spanish itself, where the target's
      // own dictionaries lack the word ("queen": "reina", "regina"): elsewhere one is mostly the feminine
      // beside the word's masculine (through German's "Schülerin", "pupil" is "alumna": Portuguese "aluna"
      // before "aluno"), or the pair's European form ("girl": "rapariga", which Brazil takes for an insult).
      if (translation.feminine && (s != 0 || hadOwn || spanishRanked[s].dictionaries == 0)) continue;
      // Of the part of speech the Spanish candidate has, where its dictionary says.
      const char spanishPart = spanishRanked[s].partOfSpeech;
      if (spanishPart != 0 && translation.partOfSpeech != 0 && spanishPart != translation.partOfSpeech)
        continue;
      auto same = std::find_if(pool.begin(), pool.end(),
                               [&](const WordCandidate& c) { return c.translation == translation.lemma; });
      if (same != pool.end()) {
        ++same->dictionaries;
        ++same->mentions;
        if (s == 0) ++same->firstListed;
        if (s == 0 && firstOfThisOne) same->pairFirst = true;
      } else if (!hadOwn || (s == 0 && firstOfThisOne)) {
        WordCandidate candidate;
        candidate.translation = translation.lemma;
        candidate.partOfSpeech = translation.partOfSpeech != 0 ? translation.partOfSpeech : spanishPart;
        candidate.order = hadOwn ? kAfterOwn + order : order;
        candidate.dictionaries = 1;
        candidate.mentions = 1;
        candidate.firstListed = s == 0 && order == 0 ? 1 : 0;
        candidate.pairFirst = s == 0 && firstOfThisOne;
        // The pair's lexicon of the target lists it: a word of the target's, however English it looks
        // ("software", "video").
        candidate.inLexicon = !hadOwn;
        pool.push_back(std::move(candidate));
      }
      ++order;
      firstOfThisOne = false;
    }
  }
}

}  // namespace quorvelle::backend
