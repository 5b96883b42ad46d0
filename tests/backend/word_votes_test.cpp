// The votes that rank a word's translations, each on its own table, and what the target language itself
// says of a translation: Debian's spelling dictionaries and the built-in word lists.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/common/Text.h"
#include "backend/dict/SenseRanking.h"
#include "backend/dict/TargetWords.h"
#include "backend/dict/Triangulation.h"
#include "backend/dict/WordTranslation.h"

namespace quorvelle::backend {
namespace {

// An entry of a FreeDict dictionary under its headword, and the translations its senses are read as.
struct EntryCase {
  const char* entry;
  const char* headword;
  std::vector<std::string> expected;
};

void expectTranslations(std::span<const EntryCase> cases) {
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<std::string> translations;
    for (const Sense& sense : freedictSenses(c.entry, c.headword)) translations.push_back(sense.translation);
    EXPECT_EQ(translations, c.expected);
  }
}

// The translations users met that are no word of their target, beside the word meant: the misspellings,
// the pronunciation and the glued or half-English phrases answered for common words.
TEST(TargetWords, SpellingDictionariesVetoNonWordsAndKeepWords) {
  struct Case {
    const char* code;
    const char* text;
    Spelling expected;
  };
  const Case cases[] = {
      {"it", "marmelata", Spelling::NotAWord},
      {"it", "marmellata", Spelling::Word},
      {"it", "variazone", Spelling::NotAWord},
      {"it", "variazione", Spelling::Word},
      {"es", "dificil", Spelling::NotAWord},
      {"es", "difícil", Spelling::Word},
      {"es", "combiar", Spelling::NotAWord},
      {"es", "cambiar", Spelling::Word},
      {"fr", "penible", Spelling::NotAWord},
      {"fr", "pénible", Spelling::Word},
      {"es", "pisobajo", Spelling::NotAWord},
      {"es", "piso bajo", Spelling::Word},
      {"pl", "mielić", Spelling::Word},
      {"fr", "olda", Spelling::NotAWord},
      {"fr", "vieux", Spelling::Word},
      {"sv", "iafse", Spelling::NotAWord},
      {"sv", "sist", Spelling::Word},
      {"de", "/ˌɛstˌiːˈɑː/", Spelling::NotAWord},
      {"de", "Straße", Spelling::Word},
      // Dictionaries in another encoding than UTF-8 (Polish ISO 8859-2, Greek ISO 8859-7).
      {"pl", "źrebię", Spelling::Word},
      {"el", "σπίτι", Spelling::Word},
      {"el", "σπίτιι", Spelling::NotAWord},
      {"ru", "дом", Spelling::Word},
      {"cs", "kočka", Spelling::Word},
      {"tr", "kedi", Spelling::Word},
      // An exclamation's mark is no part of the word.
      {"de", "vergiss!", Spelling::Word},
      // Japanese has no spelling dictionary in Debian: the veto abstains.
      {"ja", "飛行機", Spelling::Unchecked},
      // Nor does a folder without dictionaries.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.text);
    EXPECT_EQ(spellingOf(c.code, c.text), c.expected);
  }
  EXPECT_EQ(spellingOf("de", "Straße", "/nonexistent"), Spelling::Unchecked);
  EXPECT_EQ(spellingOf("de", "/ʃtʁaːsə/", "/nonexistent"), Spelling::NotAWord);
}

TEST(TargetWords, FrequencyRanksComeFromTheBuiltInListsWhateverTheCase) {
  for (const char* code :
       {"ru", "es", "fr", "de", "it", "pt", "pl", "tr", "nl", "sv", "cs", "el", "ar", "hi", "id", "ja"}) {
    EXPECT_FALSE(builtInFrequencyList(code).empty()) << code;
  }
  EXPECT_TRUE(builtInFrequencyList("xx").empty());
  struct Case {
    const char* code;
    const char* common;  // among the 10,000 most common words
    const char* rarer;   // a rarer one the dictionaries gave first
  };
  const Case cases[] = {
      {"es", "cama", "lecho"},     {"de", "Straße", "Straßenzug"}, {"ru", "второй", "вторичный"},
      {"it", "caldo", "affilato"}, {"sv", "öppna", "iafse"},       {"ru", "бассейн", "прудок"},
      {"ja", "犬", "狗"},          {"fr", "avion", "aéroplane"},   {"nl", "vliegtuig", "vliegmachine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.common);
    const auto common = frequencyRank(c.code, c.common);
    ASSERT_TRUE(common.has_value());
    const auto rarer = frequencyRank(c.code, c.rarer);
    EXPECT_TRUE(!rarer || *rarer > *common);
  }
  // Letter case: German nouns, Cyrillic and Greek capitals; a phrase ranks as its rarest word.
  EXPECT_EQ(frequencyRank("de", "HAUS"), frequencyRank("de", "haus"));
  EXPECT_EQ(frequencyRank("ru", "Дом"), frequencyRank("ru", "дом"));
  EXPECT_EQ(frequencyRank("el", "ΣΠΊΤΙ"), frequencyRank("el", "σπίτι"));
  EXPECT_EQ(frequencyRank("es", "la casa"), frequencyRank("es", "casa"));
  EXPECT_FALSE(frequencyRank("es", "casa pisobajo"));
  EXPECT_FALSE(frequencyRank("xx", "casa"));
  EXPECT_FALSE(frequencyRank("hi", "एक"));  // the first of a list too short to tell
  // Japanese's list is split as a tokeniser splits a sentence: an inflecting word counts by its stems ("買う"
  // by "買い" and "買っ", "食べる" by "食べ", "送る" by "送" of "送って"), an adjective never by one kanji
  // alone
  // ("易" of "容易").
  struct Stemmed {
    const char* word;
    const char* stem;  // empty: not ranked by a stem
  };
  const Stemmed stemmed[] = {
      {"送る", "送"}, {"食べる", "食べ"}, {"大きい", "大き"}, {"終わる", "終わ"}, {"易い", ""}, {"犬", "犬"},
  };
  for (const Stemmed& c : stemmed) {
    SCOPED_TRACE(c.word);
    const auto expected = *c.stem ? frequencyRank("ja", c.stem) : std::nullopt;
    if (*c.stem) {
      ASSERT_TRUE(expected.has_value());
    }
    EXPECT_EQ(frequencyRank("ja", c.word), expected);
  }
  EXPECT_EQ(lowerCaseLetters("ÄÖÜ ŁĆ ŹŻ İ Ω Я Ё"), "äöü łć źż İ ω я ё");
  // A malformed byte is one U+FFFD and takes no letter after it with it.
  EXPECT_EQ(lowerCaseLetters("\303AB"), "\uFFFDab");
  EXPECT_EQ(lowerCaseLetters("\200É"), "\uFFFDé");
  EXPECT_EQ(lowerCaseLetters("É\342\202"), "é\uFFFD\uFFFD");
}

// Spanish typed without accents: an accent is put back only where the plain spelling is no word.
TEST(TargetWords, AccentsComeBackWhereOnlyTheAccentedSpellingIsAWord) {
  if (spellingOf("es", "casa") == Spelling::Unchecked) GTEST_SKIP() << "hunspell-es is not installed";
  struct Case {
    const char* typed;
    const char* restored;
  };
  const Case cases[] = {
      {"donde esta la estacion", "donde esta la estación"},  // "donde", "esta" are words as they are
      {"¿Dónde está la estacion?", "¿Dónde está la estación?"},
      {"es muy dificil", "es muy difícil"},
      {"Ik woon hier", "Ik woon hier"},  // no Spanish word to mend
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(accentsRestored("es", c.typed), c.restored) << c.typed;
  EXPECT_EQ(accentsRestored("xx", "estacion"), "estacion");  // no spelling dictionary
}

// English-Arabic gives a verb as its imperative ("إذهب", go!): the answer names it by its past tense, as an
// Arabic dictionary does.
TEST(TargetWords, AnArabicImperativeIsNamedByItsPastTense) {
  if (spellingOf("ar", "كتب") == Spelling::Unchecked) GTEST_SKIP() << "hunspell-ar is not installed";
  struct Case {
    const char* given;
    const char* expected;  // empty: left as it is
  };
  const Case cases[] = {
      {"اكتب", "كتب"},     // write! (the first form)
      {"إذهب", "ذهب"},     // go!, with a needless hamza
      {"إقرأ", "قرأ"},     // read!
      {"إستمع", "استمع"},  // listen! (the eighth form): the past tense with a plain alif
      {"إنتظرْ", "انتظر"},  // wait!, its sukun left out
      {"اشتر", ""},        // buy!: "شتر" is no word ("اشترى" is the past tense)
      {"اتّفق", ""},        // agreed: the eighth form's past tense already
      {"إرسال", ""},       // a sending: its hamza is right
      {"الإبن", ""},       // the son: a noun with its article
      {"أعط", ""},         // give!: the fourth form, spelled with "أ"
      {"ابن", ""},         // too short to tell
      {"آخر مرة", ""},     // a phrase
      {"كتب", ""},         // already the past tense
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const auto past = arabicPastTense(c.given);
    EXPECT_EQ(past.value_or(""), c.expected);
  }
  EXPECT_FALSE(arabicPastTense("اكتب", "/nonexistent"));  // nothing to check it by
}

// English-Indonesian gives a verb by its root ("bawa" for "carry"): the answer names it by the prefixed form
// a sentence uses, where the language uses that form more than the root.
TEST(TargetWords, AnIndonesianVerbRootIsNamedByTheFormASentenceUses) {
  struct Case {
    const char* given;
    const char* expected;  // empty: left as it is
  };
  const Case cases[] = {
      {"bawa", "membawa"},      // "b": "mem-"
      {"ajar", "mengajar"},     // a vowel: "meng-" (not "belajar", to learn)
      {"pimpin", "memimpin"},   // "p" goes
      {"tulis", "menulis"},     // "t" goes
      {"serang", "menyerang"},  // "s": "meny-"
      {"beli", "membeli"},
      {"baring", "berbaring"},  // no "membaring": "ber-"
      {"tanya", "bertanya"},
      {"datang", ""},      // to come, a word of its own: not "mendatang", coming
      {"tinggal", ""},     // to stay: not "meninggal", to die
      {"membawa", ""},     // already prefixed
      {"kereta api", ""},  // a phrase
      {"ke", ""},          // too short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(indonesianVerb(c.given).value_or(""), c.expected);
  }
}

TEST(WordVotes, TargetFrequencyIsATieBreakerAndSpellingAVeto) {
  WordCandidate common, rare, unlisted, misspelled;
  common.frequencyRank = 50;
  rare.frequencyRank = 9000;
  misspelled.spelling = Spelling::NotAWord;
  EXPECT_GT(targetFrequencyVote(common), targetFrequencyVote(rare));
  EXPECT_GT(targetFrequencyVote(rare), targetFrequencyVote(unlisted));
  EXPECT_EQ(targetFrequencyVote(unlisted), 0.0);
  // Less than the sense's vote (5 for the most used sense) and the reverse dictionary's first place.
  EXPECT_LT(targetFrequencyVote(common), 5.0);
  EXPECT_EQ(spellingVote(common), 0.0);
  EXPECT_LT(spellingVote(misspelled), -10.0);
  // A misspelled first item ("variazone") falls behind a word of the target however the entry ranks it.
  std::vector<WordCandidate> candidates(2);
  candidates[0].translation = "variazone";
  candidates[0].spelling = Spelling::NotAWord;
  candidates[0].examples = 4;
  candidates[0].dictionaries = 2;
  candidates[1].translation = "cambiare";
  candidates[1].order = 5;
  candidates[1].dictionaries = 1;
  EXPECT_EQ(rankWordCandidates(candidates, {10, 20, 0, 0}, {}).front().translation, "cambiare");
}

// The word list moves a first item it lacks behind a listed one only on a near tie of their other votes:
// "lecho" gives way to "cama" for "bed", but "garçon", which the French list lacks, stays before
// "domestique", which the sense votes put far behind.
TEST(WordVotes, AWordListVetoesAFirstItemOnlyOnANearTie) {
  struct Case {
    const char* name;
    double firstVotes, nextVotes;
    bool firstListed, nextListed;
    const char* expected;
  };
  const Case cases[] = {
      {"near tie, next listed", 9.0, 7.5, false, true, "next"},
      {"as far as the most used sense's vote", 10.0, 5.0, false, true, "next"},
      {"the sense leads far", 13.5, 7.0, false, true, "first"},
      {"first listed itself", 9.0, 8.5, true, true, "first"},
      {"neither listed", 9.0, 8.5, false, false, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WordCandidate> ranked(2);
    ranked[0].translation = "first";
    ranked[0].senseVotes = c.firstVotes;
    ranked[0].dictionaries = 1;
    if (c.firstListed) ranked[0].frequencyRank = 300;
    ranked[1].translation = "next";
    ranked[1].senseVotes = c.nextVotes;
    ranked[1].dictionaries = 1;
    if (c.nextListed) ranked[1].frequencyRank = 4000;
    preferCommonFirst(ranked);
    EXPECT_EQ(ranked.front().translation, c.expected);
  }
}

TEST(WordVotes, PivotAgreementWeighsTheTargetsDictionaryIntoGerman) {
  struct Case {
    const char* name;
    bool throughGerman, backToGerman, otherGerman;
    std::size_t dictionaries;
    bool opposite;
    double atLeast, atMost;
  };
  const Case cases[] = {
      {"given by both", true, false, false, 1, false, 2.0, 2.0},
      {"only the pivot's", true, false, false, 0, false, -2.0, -2.0},
      {"back to the first German word", false, true, true, 1, false, 2.0, 2.0},
      // "stänga" for "open": Swedish-German gives "schließen", not "öffnen".
      {"back to another German word", false, false, true, 1, false, -2.5, -2.5},
      // ... which German-English gives for "close", WordNet's opposite of "open": worse than a misspelling.
      {"the opposite", false, false, true, 2, true, -100.0, -14.5},
      {"nothing known", false, false, false, 1, false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WordCandidate candidate;
    candidate.throughGerman = c.throughGerman;
    candidate.backToGerman = c.backToGerman;
    candidate.otherGerman = c.otherGerman;
    candidate.dictionaries = c.dictionaries;
    candidate.opposite = c.opposite;
    EXPECT_GE(pivotAgreementVote(candidate), c.atLeast);
    EXPECT_LE(pivotAgreementVote(candidate), c.atMost);
  }
  WordCandidate cognate;
  cognate.translation = "vogel";
  cognate.germanFirst = "Vogel";
  EXPECT_DOUBLE_EQ(pivotAgreementVote(cognate), 3.0);
  // A Czech candidate against Polish's first answer: the two languages' spellings of a shared word are alike
  // ("stůl", "stół"; "košile", "koszula"); another word is not.
  struct Related {
    const char* czech;
    const char* polish;
    double atLeast, atMost;
  };
  const Related related[] = {
      {"stůl", "stół", 3.0, 3.0},
      {"klub", "klub", 3.0, 3.0},
      {"myslet", "myśleć", 1.0, 3.0},
      {"košile", "koszula", 0.5, 3.0},
      {"tričko", "koszula", 0.0, 0.0},
      {"uvažovat", "myśleć", 0.0, 0.0},
      // The Polish infinitive's "ć" is Czech's "t".
      {"psát", "pisać", 1.0, 3.0},
      {"dát", "dać", 3.0, 3.0},
      {"zapsat", "pisać", 0.0, 0.0},
  };
  for (const Related& c : related) {
    SCOPED_TRACE(c.czech);
    WordCandidate candidate;
    candidate.translation = c.czech;
    candidate.relatedFirst = c.polish;
    EXPECT_GE(pivotAgreementVote(candidate), c.atLeast);
    EXPECT_LE(pivotAgreementVote(candidate), c.atMost);
  }
}

// Several pivots into the target: a word two of them reach is the sense they share; one pivot's homonym
// ("bar": German "bar", cash, into Dutch "contant") stands alone and is no candidate.
TEST(WordVotes, PivotsAgreeingOnAWordVoteForIt) {
  struct Case {
    const char* what;
    std::vector<PivotReach> reaches;
    std::vector<std::pair<std::string, std::size_t>> agreed;  // word, pivots reaching it, in order
    std::string firstVia;                                     // the first agreed word's pivot word
  };
  const Case cases[] = {
      {"one pivot's homonym is left out",
       {{"German", {"contant", "bar"}, {"bar", "bar"}}, {"French", {"bar", "toog"}, {"bar", "bar"}}},
       {{"bar", 2}},
       "bar"},
      {"a pivot reaching a word twice counts once",
       {{"German", {"huis", "huis", "woning"}, {}}, {"French", {"woning"}, {}}},
       {{"woning", 2}},
       ""},
      {"most pivots first, then the first pivot's order",
       {{"German", {"a", "b", "c"}, {"x", "y", "z"}}, {"French", {"c", "b"}, {}}, {"Polish", {"c"}, {}}},
       {{"c", 3}, {"b", 2}},
       "z"},
      {"nothing agreed", {{"German", {"a"}, {}}, {"French", {"b"}, {}}}, {}, ""},
      {"a single pivot agrees with nothing", {{"German", {"a", "b"}, {}}}, {}, ""},
      {"no pivot", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto agreed = triangulate(c.reaches);
    std::vector<std::pair<std::string, std::size_t>> got;
    for (const auto& found : agreed) got.emplace_back(found.word, found.pivots.size());
    EXPECT_EQ(got, c.agreed);
    if (!agreed.empty()) {
      EXPECT_EQ(agreed.front().via, c.firstVia);
    }
    for (const auto& [word, count] : c.agreed) EXPECT_EQ(pivotsReaching(c.reaches, word), count);
  }

  // The vote: nothing for one pivot, more for each further one, up to a bound.
  const auto vote = [](std::size_t pivots) {
    WordCandidate candidate;
    candidate.translation = "huis";
    candidate.pivotsAgreeing = pivots;
    return triangulationVote(candidate);
  };
  EXPECT_EQ(vote(0), 0.0);
  EXPECT_EQ(vote(1), 0.0);
  EXPECT_GT(vote(2), 0.0);
  EXPECT_GT(vote(3), vote(2));
  EXPECT_EQ(vote(8), vote(4));
}

TEST(WordVotes, ReverseLookupAndSenseVotes) {
  const std::array<std::uint64_t, 4> bedUse{40, 2, 0, 0};
  const std::vector<WordSense> bed = {
      {'n', 30, {"bed"}}, {'n', 3, {"bed", "seam"}}, {'n', 2, {"bed", "layer"}}, {'n', 1, {"bottom", "bed"}}};
  struct Case {
    const char* name;
    bool known;
    std::optional<std::size_t> position;
    std::vector<std::string> english;
    double reverseAtLeast, senseAtLeast, senseAtMost;
  };
  const Case cases[] = {
      // "cama": "bed, couch" names the word first, and its most used sense.
      {"names the word first", true, 0, {"bed", "couch"}, 5.5, 0.0, 5.0},
      // "cauce": "riverbed, bed, channel": the word, and a rarer sense.
      {"names a rarer sense", true, 1, {"riverbed", "bottom", "bed"}, 4.0, 0.0, 0.0},
      // "cuadro": "picture, square, painting": no sense of "bed" at all.
      {"names another word only", true, std::nullopt, {"picture", "square", "painting"}, 0.0, -2.5, -2.5},
      {"names a synonym of a sense", true, std::nullopt, {"layer"}, 0.0, 0.0, 0.0},
      {"unknown to the reverse dictionary", false, std::nullopt, {}, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReverseEvidence evidence;
    evidence.known = c.known;
    evidence.position = c.position;
    evidence.english = c.english;
    WordCandidate candidate;
    candidate.partOfSpeech = 'n';
    EXPECT_GE(reverseLookupVote(candidate, evidence, bedUse), c.reverseAtLeast);
    EXPECT_GE(wordNetSenseVote(evidence, bed), c.senseAtLeast);
    EXPECT_LE(wordNetSenseVote(evidence, bed), c.senseAtMost);
  }
  // Swedish-English (5,000 headwords) lacks "dricka" and gives "rumla" (to booze) for "drink": a common word
  // of the target that a small reverse dictionary lacks gains part of what being named is worth; a rare one,
  // one a large reverse dictionary lacks and one the small one knows as another word gain nothing.
  struct Unlisted {
    const char* name;
    bool known, sparse;
    std::optional<std::size_t> frequencyRank;
    double vote;
  };
  const Unlisted unlisted[] = {
      {"a common word a small dictionary lacks", false, true, 120, 2.0},
      {"a rare word a small dictionary lacks", false, true, std::nullopt, 0.0},
      {"a common word a large dictionary lacks", false, false, 120, 0.0},
      {"a common word a small dictionary knows", true, true, 120, 0.0},
  };
  for (const Unlisted& c : unlisted) {
    SCOPED_TRACE(c.name);
    ReverseEvidence evidence;
    evidence.known = c.known;
    evidence.sparse = c.sparse;
    evidence.english = {"card"};
    WordCandidate candidate;
    candidate.partOfSpeech = 'n';
    candidate.frequencyRank = c.frequencyRank;
    EXPECT_DOUBLE_EQ(reverseLookupVote(candidate, evidence, bedUse), c.vote);
  }
  // The forward order: the entry's first, tagged in the word's common part of speech, beats a later one.
  WordCandidate first, later;
  first.partOfSpeech = later.partOfSpeech = 'n';
  later.order = 12;
  EXPECT_GT(forwardOrderVote(first, bedUse), forwardOrderVote(later, bedUse));
  CandidateVotes votes{1.0, 2.0, 3.0, -12.0, 4.0, 5.0};
  EXPECT_DOUBLE_EQ(votes.total(), 3.0);
}

// English-Turkish numbers its senses by use: the translations of the first one are the everyday sense
// ("give": "vermek"), which a later sense's ("bakmak", to look) did not outrank.
TEST(WordVotes, TheFirstOfSensesNumberedByUseWeighsMore) {
  struct Case {
    const char* entry;
    const char* headword;
    std::vector<std::string> firstSense;  // the translations marked as the first numbered sense's
  };
  const Case cases[] = {
      {"give /ɡˈɪv/\n1. (gave, given) vermek, hediye etmek\n2. devretmek\n7. açılmak, bakmak\n",
       "give",
       {"vermek", "hediye etmek"}},
      {"bed /bˈɛd/ <N>\n1. बिछौना\n      \"He sat on the edge of the bed.\"\n2. क्यारी\n", "bed", {"बिछौना"}},
      {"cheap\n [eko] levný, laciný\n", "cheap", {}},  // no numbers: no first sense
      // A number with only tags after it has its translations on the next line, which is no numbered sense.
      {"house\n1. (noun (common))\nev\n", "house", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    std::vector<std::string> marked;
    for (const Sense& sense : freedictSenses(c.entry, c.headword)) {
      if (sense.firstSense) marked.push_back(sense.translation);
    }
    EXPECT_EQ(marked, c.firstSense);
  }
  // The first sense's weight outranks a place further on in the entry (a noun entry's items before it).
  const std::array<std::uint64_t, 4> giveUse{20, 1100, 0, 0};
  WordCandidate first;
  first.translation = "vermek";
  first.partOfSpeech = 'v';
  first.order = 10;
  first.firstSense = true;
  WordCandidate other = first;
  other.translation = "bakmak";
  other.order = 0;
  other.firstSense = false;
  EXPECT_GT(forwardOrderVote(first, giveUse), forwardOrderVote(other, giveUse) + 1.0);
}

// FreeDict's German dictionaries write an abbreviation right after a noun's gender ("Punkt <masc>Pkt."): it
// is no part of the word, which was lost glued to it ("PunktPkt.", no word), and with it "point"'s everyday
// German translation.
TEST(WordVotes, AnAbbreviationAfterAGenderTagIsNoPartOfTheWord) {
  const EntryCase cases[] = {
      {"point /pˈɔɪnt/\nPunkt <masc>Pkt., Stelle <fem>, Platz <masc>\n",
       "point",
       {"Punkt", "Stelle", "Platz"}},
      {"departure\nAbfahrt <fem>Abf.; Abreise <fem>\n", "departure", {"Abfahrt", "Abreise"}},
      {"NBC reconnaissance vehicle\nABC-Spürpanzer <masc, n, sg> <n>NBCRV\n",
       "NBC reconnaissance vehicle",
       {"ABC-Spürpanzer"}},
      // A tag that is no gender or part of speech keeps what follows it.
      {"square\nx<sup>2</sup>\n", "square", {"x2"}},
      {"street\nStraße <fem> Str.\n", "street", {"Straße Str"}},  // (left to the cleaning)
  };
  expectTranslations(cases);
}

// A hyphen of the general punctuation (U+2010) is no letter of another script: Spanish-English's "cama" names
// "bed" after "sleeping‐place", which the reverse lookup missed.
TEST(WordVotes, ReverseEntriesKeepTheirLatinItemsAfterATypographicHyphen) {
  const EntryCase cases[] = {
      {"cama /kˈama/\n1. sleeping‐accomodation, sleeping‐place\n2. bed\n",
       "cama",
       {"sleeping‐accomodation", "sleeping‐place", "bed"}},
      {"casa\nhouse — home, dwelling\n", "casa", {"house — home", "dwelling"}},
      // Into another script, a plain English gloss still goes.
      {"water /wˈɔːtə/\nνερό, the water\n", "water", {"νερό"}},
  };
  expectTranslations(cases);
}

// A candidate whose translations back into English are all phrases with the word as one of their words
// translates the phrase ("son-in-law" for "son"); a word merely spelled inside another ("sonnet") or a
// translation of its own beside the phrase is no such case.
TEST(WordVotes, TranslationsBackThatAreAllPhrasesWithTheWord) {
  struct Case {
    std::vector<std::string> english;
    const char* word;
    bool onlyPhrases;
  };
  const Case cases[] = {
      {{"father in law"}, "father", true},
      {{"son-in-law"}, "son", true},
      {{"apple sauce", "apple tree"}, "apple", true},
      {{"farm out"}, "farm", true},
      {{"father in law", "dad"}, "father", false},
      {{"father"}, "father", false},
      {{"sonnet form"}, "son", false},
      {{"grandson"}, "son", false},
      {{}, "son", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(onlyPhrasesWith(c.english, c.word), c.onlyPhrases);
  }
}

// English-Hindi writes a note in braces beside a sense's translation ("चुकाना{पैसा}", to pay money), at
// times closed by a round bracket or not at all: the translation is read without it (the sense was lost
// with the line, and "pay" into Hindi was "सजा पाना", to be punished). A brace of Latin text stays a
// cross-reference.
TEST(WordVotes, ANoteInBracesBesideATranslationIsNoCrossReference) {
  const EntryCase cases[] = {
      {"pay /pˈeɪ/ <VTI>\n1. चुकाना{पैसा}\n      \"He paid the bill.\"\n2. सजा~पाना\n",
       "pay",
       {"चुकाना", "सजा पाना"}},
      {"accompanist <N>\n1. {संगीत~में}संगतकार\n", "accompanist", {"संगतकार"}},
      {"ace <N>\n1. इक्का{ताश~का)\n2. {टेनिस~में)सर्विस\n", "ace", {"इक्का", "सर्विस"}},
      {"adjournment <N>\n1. स्थगन{कुछ~काल~के~लिए\n", "adjournment", {"स्थगन"}},
      {"admiral <N>\n1. एडमिरल{समुद्री~सेना~का~नायक, समुद्री~सेनापति}\n", "admiral", {"एडमिरल"}},
      {"abacus\npočítadla ({en abacus})\nabakus\n", "abacus", {"abakus"}},
      {"丸 /maru/\n{○・まる・1}circle\nround\n", "丸", {"round"}},
  };
  expectTranslations(cases);
}

}  // namespace
}  // namespace quorvelle::backend
