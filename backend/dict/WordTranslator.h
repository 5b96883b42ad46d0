#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/Languages.h"
#include "backend/dict/ApertiumLexicon.h"
#include "backend/dict/DictdDictionary.h"
#include "backend/dict/ReverseIndex.h"
#include "backend/dict/SenseRanking.h"
#include "backend/dict/Triangulation.h"
#include "backend/english/WordNet.h"

namespace quorvelle::backend {

// Single words through the bilingual dictionaries installed from Debian (FreeDict's, Müller's), which it
// opens with their first use and keeps open: an English word into a target language, ranked by every
// dictionary's evidence and the German pivot (and, into Italian and Portuguese, Spanish's candidates through
// Apertium's pairs); a word into English from its language's dictionary; a Russian word through the
// English-Russian dictionaries read in reverse. The dictionaries' folder and the word engines come from the
// settings as they are at each call. Thread-safe as far as the dictionaries' opening goes; the Russian index
// is built once.
class WordTranslator {
 public:
  // `wordNet` opens (once) and returns WordNet, whose base forms and use counts rank the translations.
  WordTranslator(const Config& config, std::function<WordNet&()> wordNet);
  ~WordTranslator();
  WordTranslator(const WordTranslator&) = delete;
  WordTranslator& operator=(const WordTranslator&) = delete;

  // The translations of one word into `target` from its dictionaries, most common first, or through
  // German when they lack it (`throughGerman` then names the German word); throws DictionaryError when
  // every dictionary into the target is missing.
  struct WordTranslations {
    std::vector<std::string> translations;
    std::string throughGerman;               // the pivot's word
    std::string throughLanguage = "German";  // the pivot's language, where throughGerman names a word
  };
  WordTranslations translateWord(const std::string& word, const TargetLanguage& target);
  // Opens what the pivot languages into `target` read (their dictionaries into it, and what a ranking into
  // each pivot reads), by ranking `word` into each, so that a later word's pivots find them open: the first
  // ranking into a language loads its spelling dictionary and word list, a few hundred milliseconds.
  void openPivots(const std::string& word, const TargetLanguage& target);
  // The first of `forms` that the dictionary `name` has, its translations ranked by the reverse
  // dictionary `reverseName` (none when empty), without repeats. Throws DictionaryError when `name` is
  // missing.
  std::vector<std::string> translationsIn(const std::string& name, const std::vector<std::string>& forms,
                                          const std::string& reverseName);
  // The English words a Russian word translates, from the English-Russian dictionaries read in reverse
  // (built with the first Russian word, then kept): most common first.
  std::vector<std::string> fromRussian(const std::string& word);
  // Opens (once) and returns the dictionary `name` ("freedict-eng-deu", "mueller7"); throws
  // DictionaryError naming the package to install when it is missing or unreadable.
  const DictdDictionary& dictionary(const std::string& name);
  // The dictionary `name` for asking whether it has a headword (DictdDictionary::contains): the one opened
  // for translating when it is open, else one opened for its index alone, which makes no copy in the cache
  // folder. Language detection asks every dictionary into English; only those the user translates into
  // and out of are worth a copy (tens of MB each). Throws as dictionary() does.
  const DictdDictionary& headwords(const std::string& name);
  // The dictionaries opened with a copy in the cache folder (one is made for each that is large enough).
  std::vector<std::string> copiedDictionaries();
  // The Debian package that installs the dictionary `name`.
  static std::string packageOf(const std::string& dictionary);

 private:
  // The candidates the target's dictionaries (and, with `throughGerman`, the German pivot) give for the
  // first of `forms` each has, cleaned of English and ranked (rankWordCandidates); throws DictionaryError
  // when every dictionary into the target is missing. `partOfSpeech` (0-3: noun, verb, adjective, adverb),
  // where an inflected form tells it ("powered": the verb), stands for the part of speech WordNet says the
  // word is most used in. `otherPivots` lets the pivots beside German vote (with `throughGerman`): not for a
  // ranking that serves another target's (Polish's first word for Czech), which would cost their time twice.
  std::vector<WordCandidate> rankedCandidates(const std::vector<std::string>& forms,
                                              const TargetLanguage& target, bool throughGerman,
                                              int partOfSpeech = -1, bool otherPivots = true);
  // The candidates for the British spelling of `word` (in lower case) or of its base form, where WordNet
  // gives it in one of the word's senses ("program": "programme"); none where it has none.
  std::vector<WordCandidate> rankedByBritishSpelling(const std::string& word, const TargetLanguage& target);
  // The English word as the target writes it, where the target took it over ("blog", "online"; "vidéo",
  // "clube" by the spelling dictionary's correction of a letter): the first of `forms` that the target's
  // spelling dictionary has among its most common words, and that neither its dictionary into English nor
  // into German gives another sense for (Italian "camera", a room). Nothing for a target in another script,
  // one without a spelling dictionary or word list, a short word or one of English's function words.
  std::optional<std::string> loanWord(const std::vector<std::string>& forms, const TargetLanguage& target);
  // Adds what the target's own dictionaries give (gatherCandidates); throws DictionaryError (or
  // DamagedDictionary) when none of them can be read.
  void gatherOwnCandidates(const std::vector<std::string>& forms, const TargetLanguage& target,
                           std::vector<WordCandidate>& pool);
  // Adds the headwords of the target's dictionary into English that give the first of `forms` it has
  // ("piscina": "swimming pool, pool" for "pool" into Portuguese), those giving it first first.
  void gatherFromReverseIndex(const std::vector<std::string>& forms, const TargetLanguage& target,
                              std::vector<WordCandidate>& pool);
  // Adds what German into the target gives for the first two German words, marking what it agrees with;
  // says which German word came first (when German-English vouches for it) and whether it was asked.
  struct PivotOutcome {
    std::string germanFirst;
    bool asked = false;
    std::vector<WordCandidate> german;  // German's ranked candidates
  };
  PivotOutcome gatherThroughGerman(const std::vector<std::string>& forms, const TargetLanguage& target,
                                   std::vector<WordCandidate>& pool, int partOfSpeech);
  // The pivot languages into `target`, German first, each with its installed dictionary into the target.
  std::vector<std::pair<const TargetLanguage*, std::string>> pivotsInto(const TargetLanguage& target) const;
  // What each pivot language (German's ranked candidates `german` and the other targets', each carried into
  // the target by its dictionary into it) reaches for the word (Triangulation.cpp).
  std::vector<PivotReach> pivotReaches(const std::vector<std::string>& forms, const TargetLanguage& target,
                                       const std::vector<WordCandidate>& german, int partOfSpeech);
  // Adds what two or more of `reaches` agree on, where the target's own dictionaries lack the word.
  void gatherThroughPivots(const std::vector<PivotReach>& reaches, std::vector<WordCandidate>& pool);
  // The translations of the first sense of `word`'s entries in a dictionary between two other languages
  // (German into the target, French into Dutch): the entries of the word as written first, without a
  // capitalised homograph of another part of speech.
  std::vector<std::string> firstSenseTranslations(const DictdDictionary& dictionary, const std::string& word,
                                                  char partOfSpeech);
  // Whether the dictionary `name` is installed in the dictionaries' folder.
  bool hasDictionary(const std::string& name) const;
  // Marks the candidates the target's dictionary into German translates by `germanFirst` (or by another
  // German word; nothing of that where it is empty), and those whose first German word German-English
  // translates by one of `opposites` (the English word's antonyms) and never by `english` itself.
  void askBackToGerman(std::vector<WordCandidate>& cleaned, const TargetLanguage& target,
                       const std::string& germanFirst, const std::string& english,
                       const std::vector<std::string>& opposites);
  // Marks the candidates the target's own dictionaries also give for one of `opposites` (the English word's
  // antonyms) where the answer holds that candidate with a prefix too: the pair is the target's own
  // opposites ("bezpečný" and "nebezpečný" for "dangerous"; English-Czech gives "bezpečný" for "safe").
  void markGivenForTheOpposite(std::vector<WordCandidate>& cleaned, const TargetLanguage& target,
                               const std::vector<std::string>& opposites);
  // Whether German-English names `english` among the first `among` translations of `german` (false where it
  // is not installed).
  bool germanNamesBack(const std::string& german, const std::string& english, std::size_t among);
  // Whether German-English translates `german` by one of `opposites` and never by `english`.
  bool germanMeansTheOpposite(const std::string& german, const std::string& english,
                              const std::vector<std::string>& opposites);
  // Adds what the dictionary `name` gives for the first of `forms` it has to `pool`.
  void gatherCandidates(const std::string& name, const std::vector<std::string>& forms,
                        std::vector<WordCandidate>& pool);
  // Whether `english` is the German word's own sense: German-English names it among the first translations
  // of `german`, or later as one English uses about as much as the commonest ("scharf": "clear", "sharp"
  // rather than "hot"). True where German-English has no entry of it, or is not installed.
  bool germanFirstSenseIs(const std::string& german, const std::string& english);
  // The headwords of the dictionary `name` (a target's into English) that give `english`, from its reverse
  // index (built with the first such question, then kept); none where the dictionary is missing or too
  // large to read whole (German-English).
  std::vector<ReverseIndex::Headword> reverseHeadwords(const std::string& name, const std::string& english);
  // Adds what the target's Apertium pair from Spanish gives for the first Spanish candidates of `forms`
  // (ThroughSpanish.cpp): English-Italian is small, Spanish's dictionaries and ranking are not.
  void gatherThroughSpanish(const std::vector<std::string>& forms, const TargetLanguage& target,
                            std::vector<WordCandidate>& pool);
  // Adds, into Spanish, what Apertium's English-Spanish pair gives for the first of `forms` it has as a
  // lemma: the answer where English-Spanish, the reverse dictionary and the German pivot lack the word
  // ("page": "página", "download": "descarga", "descargar").
  void gatherFromEnglishSpanishPair(const std::vector<std::string>& forms, const TargetLanguage& target,
                                    std::vector<WordCandidate>& pool);
  // The Apertium pair of `mode` ("spa-ita"), made (not started) with its first use, then kept.
  ApertiumLexicon& lexicon(const std::string& mode);
  // Fills russianIndex_ from the English-Russian dictionaries (some seconds).
  void buildRussianIndex();
  WordNet& wordNet() { return wordNet_(); }

  const Config& config_;
  std::function<WordNet&()> wordNet_;
  std::mutex dictionariesMutex_;  // guards dictionaries_ while they open
  std::map<std::string, std::unique_ptr<DictdDictionary>> dictionaries_;
  std::map<std::string, std::unique_ptr<DictdDictionary>> headwordsOnly_;  // guarded by dictionariesMutex_
  std::vector<std::string> copied_;                                        // guarded by dictionariesMutex_
  // Each dictionary's reverse index, built once under its own flag: building one (Japanese-English's takes
  // a fraction of a second) holds no question to another dictionary.
  struct ReverseSlot {
    std::once_flag built;
    std::unique_ptr<ReverseIndex> index;  // null: not to be had
  };
  std::mutex reverseIndexesMutex_;  // guards the map reverseIndexes_, not the slots' building
  std::map<std::string, std::shared_ptr<ReverseSlot>> reverseIndexes_;
  std::mutex lexiconsMutex_;                                          // guards lexicons_ while one is made
  std::map<std::string, std::unique_ptr<ApertiumLexicon>> lexicons_;  // by mode ("spa-ita")
  std::once_flag russianOnce_;
  // Russian word -> (English headword, the word's place among its entry's translations).
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> russianIndex_;
};

}  // namespace quorvelle::backend
