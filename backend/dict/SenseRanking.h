#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/dict/TargetWords.h"

namespace quorvelle::backend {

// A translation and the number of usage examples the entry (or entries) it comes from give: lexicographers
// give examples to the common senses ("house": six under "Haus", none under "Geschlecht, Familie"), which the
// reverse dictionary alone cannot tell apart (it gives "house" second for "Geschlecht", third for "Haus").
struct SenseCandidate {
  std::string translation;
  std::size_t examples = 0;
};

// The translations of `englishWord` reordered by what the reverse dictionary says of each, and by the
// examples their entries give. Bilingual dictionaries list an English word's senses in the target language's
// alphabetical order ("house": "Geschlecht, Familie" before "Haus"), so the entry's order says little about
// which sense is the common one.
//
// `reverseTranslations(candidate)` gives the candidate's translations into English in the reverse
// dictionary's order (empty when it does not know the candidate). Among the candidates whose reverse
// translations name the word, the ones with more examples come first, then those naming it earlier; the
// others follow, each in its place (the order is stable).
std::vector<std::string> rankSenses(
    const std::vector<SenseCandidate>& candidates, std::string_view englishWord,
    const std::function<std::vector<std::string>(std::string_view)>& reverseTranslations);

}  // namespace quorvelle::backend

namespace quorvelle::backend {

// A translation of an English word with what every source says of it: the target's own dictionaries (two
// for Russian: Müller's and FreeDict's), the German pivot (English-German, then German into the target), the
// sense's part of speech and examples.
struct WordCandidate {
  std::string translation;
  char partOfSpeech = 0;             // 'n', 'v', 'a', 'r' (adverb); 0 when the entry does not say
  bool partOfSpeechGuessed = false;  // told by the word's ending, not by a dictionary: weighs half
  std::size_t examples = 0;          // usage examples of the entry it stands in
  std::size_t order = 0;             // its place among its first dictionary's translations
  std::size_t dictionaries = 0;      // how many of the target's own dictionaries give it
  std::size_t mentions = 0;          // in how many entries' senses of those dictionaries it stands
  std::size_t firstListed = 0;       // in how many of them it is the first translation
  bool specialised = false;          // every sense it stands in is labelled a specialised field's
  bool firstSense = false;     // in the first numbered sense of a dictionary that numbers its senses by use
  bool pairFirst = false;      // the first word an Apertium pair gives for the source's first candidate
  bool throughGerman = false;  // the German pivot gives it
  bool backToGerman = false;   // the target's dictionary into German gives the German word ranked first
  bool derived = false;        // another candidate with a prefix ("uvidět" beside "vidět")
  bool otherGerman = false;    // the target's dictionary into German gives it, not as the German word first
  bool opposite = false;       // its German word names back the opposite of the word's common sense, not it
  bool otherSense = false;     // the pivot gives it through a German word whose own first sense is another
  bool inLexicon = false;  // an Apertium pair gives it from the target's own lexicon: a word of the target
  std::optional<std::size_t> frequencyRank;  // among the target's most common words (frequencyRank())
  Spelling spelling = Spelling::Unchecked;   // by the target's spelling dictionary (spellingOf())
  double senseVotes = 0;      // the sum of its votes but the frequency's, once ranked (rankWordCandidates)
  std::string germanFirst;    // the German word ranked first, when the pivot gives it through that word
  std::string relatedFirst;   // the first translation into a closely related language (Polish for Czech)
  std::string pivot;          // the pivot's word it comes through, when no dictionary of its own gives it
  std::string pivotLanguage;  // that pivot's language where it is not German ("French")
  std::size_t pivotsAgreeing = 0;  // how many pivot languages reach it (Triangulation.h)
};

// What the reverse dictionary (the target's language into English) says of a candidate.
struct ReverseEvidence {
  bool known = false;                   // the reverse dictionary has the candidate
  std::optional<std::size_t> position;  // of the English word among the translations of the candidate's
                                        // entry that names it earliest
  bool common = false;  // the dictionary marks the candidate a common word (JMdict's "[ichi1]", "[news1]")
  std::size_t breadth = 0;           // how many translations it gives the candidate: common words have many
  std::vector<std::string> english;  // those translations, in lower case, without a verb's "to "
  char partOfSpeech = 0;  // of the sense that names the word earliest, when the entry tags it ("<v>")
  bool sparse = false;    // the reverse dictionary is small (a few thousand headwords): not knowing a
                          // common word of the target is no evidence against it
  // Every translation it gives the candidate is a phrase with the word in it ("son-in-law" for "svärson",
  // "apple sauce" for "äppelmos", "farm out" for "förpakta"): the candidate translates that phrase, not
  // the word (onlyPhrasesWith).
  bool onlyPhrases = false;
};

// Whether every one of `english` (a candidate's translations back into English) is a phrase that holds
// `word` as one of its words, and none is the word itself.
bool onlyPhrasesWith(const std::vector<std::string>& english, std::string_view word);

// One sense of the English word as WordNet has it: its part of speech, how often it was tagged in the
// semantic concordances, and its synset's words ("spring", "springtime").
struct WordSense {
  char partOfSpeech = 0;
  std::uint64_t tagCount = 0;
  std::vector<std::string> words;
};

// The share of the English word's tagged uses that the sense a candidate translates has: the sense whose
// synset shares the most words with the candidate's translations back into English ("Frühling": "spring,
// springtime", WordNet's season; "Feder": "feather, spring, pen", none), not counting the words every sense
// has. Nothing when no sense shares a word.
std::optional<double> senseShare(const std::vector<std::string>& english,
                                 const std::vector<WordSense>& senses);

// The votes on a candidate, each a small function of what the sources say of it, summed in one place
// (CandidateVotes::total). A vote is positive for evidence that the candidate is the word's common sense.
//
// The entry's own evidence: the part of speech the word is most used in (`use`: WordNet's tag counts for
// noun, verb, adjective, adverb), the examples, a second dictionary giving it, its place, standing in the
// first sense of a dictionary that numbers its senses by use; a phrase, an
// exclamation ("vergiss!"), a specialised field's term or a derived word weighs less.
double forwardOrderVote(const WordCandidate& candidate, const std::array<std::uint64_t, 4>& use);
// The German pivot: German into the target giving it too (a translation only the pivot gives weighs
// less), the target's dictionary into German giving back the first German word (or another one), and a
// translation spelled like the first German word it comes through (Dutch "klein" and "rood" through "klein"
// and "rot"): Dutch and Swedish share their common words with German. A candidate whose German word means the
// opposite of the word ("stänga": "schließen", close, for "open") loses as much as a word of no language.
// Likewise a Czech translation spelled like the first Polish one ("košile" beside "koszula" for "shirt"):
// English-Czech lists its senses in no order, and Czech shares its common words with Polish.
double pivotAgreementVote(const WordCandidate& candidate);
// Two or more pivot languages reaching the candidate (triangulate): each further one agreeing weighs about
// as much as the reverse dictionary naming the word.
double triangulationVote(const WordCandidate& candidate);
// Among the target's most common words (a tie-breaker).
double targetFrequencyVote(const WordCandidate& candidate);
// No word of the target (misspelled, a pronunciation, English left in it): a veto.
double spellingVote(const WordCandidate& candidate);
// The reverse dictionary naming the word for the candidate (first, best), marking it common, and the part
// of speech it gives where the target's dictionary gives none. A small reverse dictionary that lacks one of
// the target's common words says nothing of it: Swedish-English (5,000 headwords) has "rumla" (to booze)
// for "drink", not "dricka"; the common word gains part of what being named is worth.
double reverseLookupVote(const WordCandidate& candidate, const ReverseEvidence& evidence,
                         const std::array<std::uint64_t, 4>& use);
// The share of the word's uses the sense the candidate names back has (senseShare); a candidate whose
// translations back name no sense of the word at all loses.
double wordNetSenseVote(const ReverseEvidence& evidence, const std::vector<WordSense>& senses);

struct CandidateVotes {
  double forwardOrder = 0;
  double pivotAgreement = 0;
  double targetFrequency = 0;
  double spelling = 0;
  double reverseLookup = 0;
  double wordNetSense = 0;
  double triangulation = 0;
  double total() const;
};

// The candidates, most likely first to be the translation of the English word's most common sense, by the
// sum of their votes. `reverse` is asked only for the most likely candidates by the other votes.
// How many of the likeliest candidates (by the other evidence) the reverse dictionary is asked about: each
// look-up may inflate a chunk of it.
inline constexpr std::size_t kReverseChecked = 16;

std::vector<WordCandidate> rankWordCandidates(std::vector<WordCandidate> candidates,
                                              const std::array<std::uint64_t, 4>& use,
                                              const std::function<ReverseEvidence(std::string_view)>& reverse,
                                              const std::vector<WordSense>& senses = {},
                                              std::size_t reverseChecked = kReverseChecked);

// A first candidate that is not among the target's common words gives way to the first of the next ones
// (of the first kCommonFirstAmong, as an answer shows them) that is: "lecho" to "cama" for "bed". Nothing
// moves where the target has no list, or none of them is on it, nor past a first candidate whose other
// votes (senseVotes) lead by more than the most used sense's vote: a word list is a veto on a near tie,
// never on what the sense says ("garçon", which the French list lacks, stays before "domestique").
// (Applied after rankWordCandidates where the target's dictionaries do not order their senses themselves.)
inline constexpr std::size_t kCommonFirstAmong = 3;
void preferCommonFirst(std::vector<WordCandidate>& ranked);

}  // namespace quorvelle::backend
