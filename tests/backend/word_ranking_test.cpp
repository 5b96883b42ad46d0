// Single English words into the targets as a user reads them: the common sense first, nothing but clean
// words in the list. The service runs in-process over the dictionaries installed from Debian.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/SentenceEngine.h"
#include "backend/dict/SenseRanking.h"
#include "backend/dict/WordTranslation.h"
#include "backend/service/Service.h"
#include "tests/backend/DictdFiles.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

std::vector<std::string> splitAnswer(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("; ", start);
    items.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return items;
    start = end + 2;
  }
}

Json translate(Service& service, const std::string& text, const std::string& target) {
  const Answer answer =
      service.handle({"POST", "/translate", {}, Json{{"text", text}, {"target", target}}.dump()});
  return Json::parse(answer.body);
}

Config offline() {
  Config config;
  config.geminiSentences = false;
  return config;
}

// A word and every translation its answer shows, in any order.
struct ShownCase {
  const char* word;
  std::vector<std::string> shown;
};

void expectShown(Service& service, const char* target, const std::vector<ShownCase>& cases) {
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.word);
    const Json answer = translate(service, c.word, target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    std::vector<std::string> items = splitAnswer(answer["data"]["translated"]);
    std::sort(items.begin(), items.end());
    std::vector<std::string> shown = c.shown;
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(items, shown) << answer["data"]["translated"];
  }
}

// The faults users met, each with the first translations a bilingual dictionary gives.
TEST(WordRanking, CommonSenseFirstAndCleanListsForTheWordsUsersMet) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> accepted;  // as the first translation
  };
  const Case cases[] = {
      {"fast", "de", {"schnell"}},                    // was "Fasten; Fastenübung; schnell"
      {"spring", "ru", {"весна"}},                    // was "прыжок; скачок; пружина"
      {"bank", "ru", {"банк"}},                       // was "вал; насыпь; берег"
      {"book", "sv", {"bok"}},                        // was "bokförare; bokhållare"
      {"cat", "tr", {"kedi"}},                        // was "catalogue; catechism; kedi"
      {"house", "ja", {"家"}},                        // was "議院; 家; 家屋"
      {"apple", "ja", {"林檎", "りんご", "リンゴ"}},  // was "アップル; 林檎; 苹果"
      {"good", "nl", {"goed"}},                    // was "bezitting; boerderĳ; goed (through German: gut)"
      {"light", "tr", {"ışık", "açık", "hafif"}},  // was "konmak; üzerine düşmek; inmek light into azarlamak"
      {"head", "tr", {"baş", "kafa"}},             // was "heads) baş; kafa; kelle"
      {"house", "tr", {"ev"}},  // was "aile; mesken; hane": "ev" was taken for English (WordNet's "eV")
      {"water", "el", {"νερό"}},  // was "ποτίζω; νερό; ύδωρ": the reverse dictionary tags "ποτίζω" a verb
      {"red",
       "el",
       {"κόκκινος", "κόκκινο"}},  // was "κόκκινο; κόκκινος": the reverse gave "κόκκινος" no "red"
      {"dog", "de", {"Hund"}},
      // Through German's "Mantel <masc> [textil.]", whose label weighed it as a trade's term: was "paletot",
      // "слой" (a layer), "ceket" (a jacket).
      {"coat", "fr", {"manteau"}},
      {"coat", "ru", {"пальто"}},
      {"coat", "tr", {"palto", "mont", "kaban"}},
      {"forget", "de", {"vergessen"}},  // not the imperative "vergiss!"
      // Müller's cross-reference ("columned = columnar"), and a translation before a reference to a related
      // entry ("умиротворение и пр. {см. appease}"): both answered "No translation".
      {"columned", "ru", {"колоннообразный"}},
      {"appeasement", "ru", {"умиротворение"}},
      // An inflected form whose entry only points at its base ("wrote": "_p. от write", "women": "_pl. от
      // woman", English-German's "wrote": write's entries), a dialect's "см. worry" and a chain of references
      // ("sestertii": "_pl. от sestertius", "= sesterce"): all answered "No translation".
      {"wrote", "ru", {"писать", "написать"}},
      {"women", "ru", {"женщина"}},
      {"worrit", "ru", {"беспокойство"}},
      {"sestertii", "ru", {"сестерций"}},
      {"wrote", "de", {"schreiben"}},
      // Swedish-German gives "Freund" for "vän", "schnell" for "snabb": the first German word's sense.
      {"friend", "sv", {"vän", "kompis"}},          // was "väninna; vän; buss"
      {"fast", "sv", {"snabb", "fort", "snabbt"}},  // was "hastig; blixttåg; snälltåg"
      // English-Czech tags few of its entries: an infinitive shows the verb by its ending, and an adjective
      // given in the feminine is named by its masculine.
      {"eat", "cs", {"jíst"}},    // was "jez; jíst; sníst"
      {"good", "cs", {"dobrý"}},  // was "dobrá; důkladný; hezký"
      {"fish", "tr", {"balık"}},  // was "balık; fish; Teleostomi": "fish" the end of a remark on the plural
      // An untagged translation is as likely of the word's common part of speech as a tagged one.
      {"woman", "tr", {"kadın"}},  // was "bayan; kadın; eş"
      {"city", "ru", {"город"}},   // was "большой; городской; муниципальный"
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    const bool acceptedFirst =
        std::find(c.accepted.begin(), c.accepted.end(), items.front()) != c.accepted.end();
    EXPECT_TRUE(acceptedFirst) << text;
    const bool otherScript = std::string_view(c.target) == "ja" || std::string_view(c.target) == "ru";
    for (const std::string& item : items) {
      EXPECT_EQ(item.find_first_of("():"), std::string::npos) << "a fragment: " << text;
      EXPECT_EQ(item.find("\u0133"), std::string::npos) << "a ligature letter: " << text;
      EXPECT_EQ(item.find(c.word), std::string::npos) << "English left in: " << text;
      EXPECT_EQ(item.find("苹果"), std::string::npos) << "Chinese in Japanese: " << text;
      if (otherScript) {
        EXPECT_TRUE(std::none_of(item.begin(), item.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
            << "Latin letters: " << text;
      }
    }
  }
}

// English glosses the Indonesian dictionary gives beside its translations, written with words WordNet
// leaves out ("the") or a typographic apostrophe, are no translations; a target's word spelled like an
// English one is.
TEST(WordRanking, EnglishGlossesAreLeftOut) {
  Service service(offline(), "");
  for (const auto& [word, gloss] :
       {std::pair{"sun", "something like the"}, std::pair{"mother", "one’s female parent"}}) {
    SCOPED_TRACE(word);
    const Json answer = translate(service, word, "id");
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::vector<std::string> items = splitAnswer(answer["data"]["translated"]);
    EXPECT_EQ(std::find(items.begin(), items.end(), gloss), items.end()) << answer["data"]["translated"];
  }
  // A Swedish word spelled like an English one, which Swedish-English lacks, stays when German gives it too.
  const Json child = translate(service, "child", "sv");
  ASSERT_TRUE(child.value("success", false)) << child;
  const std::vector<std::string> items = splitAnswer(child["data"]["translated"]);
  EXPECT_NE(std::find(items.begin(), items.end(), "barn"), items.end()) << child["data"]["translated"];
}

// What the entries leave that is no translation: the end of a remark cut at a separator, a label's colon,
// a ligature letter, Arabic's comma; and JMdict's written forms after their priority tags.
TEST(WordRanking, EntriesCleanedOfFragmentsLigaturesAndGluedLists) {
  EXPECT_EQ(freedictTranslations("head /hˈɛd/\n1. (çoğ.) heads) baş, kafa\n2. kelle\n", "head"),
            (std::vector<std::string>{"baş", "kafa", "kelle"}));
  EXPECT_EQ(freedictTranslations("bear /bɛə/\n1. ayı\n2. ayıya benzer hayvan: ant bear\n", "bear"),
            (std::vector<std::string>{"ayı"}));
  // A run-on phrase list: what follows translates its phrases ("some day": "bir gün, günün birinde").
  EXPECT_EQ(freedictTranslations("day /dˈeɪ/\n1. gündüz\n2. gün\n3. zaman, devir. day after day, day by day "
                                 "günden güne. some day bir gün, günün birinde.\n",
                                 "day"),
            (std::vector<std::string>{"gündüz", "gün", "zaman", "devir"}));
  EXPECT_EQ(freedictTranslations("time /taɪm/\n1. tĳd, keer\n", "time"),
            (std::vector<std::string>{"tijd", "keer"}));
  // Stress marks, as Debian 13's English-Russian dictionary writes them: a word as text has none.
  EXPECT_EQ(freedictTranslations("bank <n>\n1. бе́рег, брег\n", "bank"),
            (std::vector<std::string>{"берег", "брег"}));
  EXPECT_EQ(freedictTranslations("fast /fɑːst/\nيصوم، سريع\n", "fast"),
            (std::vector<std::string>{"يصوم", "سريع"}));
  // Arabic's lam-alef ligatures, a presentation form, as the letters a user types.
  EXPECT_EQ(freedictTranslations("Earth /ˈɜːθ/\nاﻷرض، ﻻذع\n", "Earth"),
            (std::vector<std::string>{"الأرض", "لاذع"}));
  EXPECT_EQ(freedictTranslations(" [ichi1]  家 /ie/,  [ichi1] いえ /ie/\n1. (noun (common) (futsuumeishi))\n"
                                 "house, residence, dwelling\n2. family, household\n",
                                 "家"),
            (std::vector<std::string>{"house", "residence", "dwelling", "family", "household"}));
  // From Greek into English the English words are the translations, not the Greek glosses after them.
  EXPECT_EQ(
      freedictTranslations(
          "κόκκινος /ˈko.ci.nos/ <adj>\nred 2.\nπου έχει κόκκινο χρώμα\n 3.\nο κομουνιστής\n", "κόκκινος"),
      (std::vector<std::string>{"red"}));
  // English-German and German-English enter a verb with its object under a headword of its own: its
  // entries are the verb's, without the object ("buy sth.": "buy").
  EXPECT_EQ(freedictTranslations("etw. kaufen /ˈɛtf kˈaʊfən/ <v>\nbuy sth. <v>, purchase sth. <v> [formal]\n",
                                 "kaufen"),
            (std::vector<std::string>{"buy", "purchase"}));
  EXPECT_EQ(freedictTranslations("buy sth. /bˈaɪ ˌɛstˌiːˈeɪtʃ/\netw. kaufen, einkaufen <v, trans>\n", "buy"),
            (std::vector<std::string>{"kaufen", "einkaufen"}));
  EXPECT_EQ(freedictTranslations("jdm. etw. sagen <v>\ntell sb. sth. <v>\n", "sagen"),
            (std::vector<std::string>{"tell"}));
  // JMdict's notes run into the translation after them; an archaic or slang sense is marked.
  EXPECT_EQ(freedictTranslations(" [ichi1]  お金 /o kane/\n(noun (common) (futsuumeishi))\n{金・かね・1}\n"
                                 "         Note: polite (teineigo) languagemoney\n",
                                 "お金"),
            (std::vector<std::string>{"money"}));
  const auto archaic = freedictSenses(
      "頭 /ja/, かぶし /kabushi/\n(noun (common) (futsuumeishi))\n         Note: archaism\n"
      "         Note: word usually written using kana aloneshape of one's head\n",
      "頭");
  ASSERT_EQ(archaic.size(), 1u);
  EXPECT_EQ(archaic[0].translation, "shape of one's head");
  EXPECT_TRUE(archaic[0].specialised);
  // Parts of speech from FreeDict's tags and Müller's labels.
  const auto senses = freedictSenses("fast /fˈast/ <v>\nfasten, hungern <v, intr>\n", "fast");
  ASSERT_EQ(senses.size(), 2u);
  EXPECT_EQ(senses[0].partOfSpeech, 'v');
  // English-Hindi's verb both transitive and intransitive ("He waters the plants").
  const auto hindi = freedictSenses("water /wˈɔːtə/ <VTI>\n1. सींचना\n", "water");
  ASSERT_EQ(hindi.size(), 1u);
  EXPECT_EQ(hindi[0].partOfSpeech, 'v');
  const auto mueller = muellerSenses("fast\n   1. _n. пост\n   2. _a. быстрый\n");
  ASSERT_EQ(mueller.size(), 2u);
  EXPECT_EQ(mueller[0].partOfSpeech, 'n');
  EXPECT_EQ(mueller[1].partOfSpeech, 'a');
  // A translation several senses give is one item, which says how many: Debian 13's "bank" gives "банк" for
  // the institution and for a gambler's fund, after "берег" for the river's edge.
  const auto bank =
      freedictSenses("bank <n>\n1. бе́рег, брег\n2. банк 2.\n3. ба́нка\n4. банк, банкомёт\n", "bank");
  ASSERT_EQ(bank.size(), 5u);
  EXPECT_EQ(bank[0].senses, 1u);
  EXPECT_EQ(bank[2].translation, "банк");
  EXPECT_EQ(bank[2].senses, 2u);
}

// A label says which translation is colloquial, regional, figurative or a trade's: the one it follows, or
// every one of the line when it opens it. A body part's or an animal's field is the word's common sense.
TEST(WordRanking, LabelsMarkTheTranslationsTheyBelongTo) {
  const auto specialisedOf = [](std::string_view entry, std::string_view headword) {
    std::vector<std::pair<std::string, bool>> out;
    for (const Sense& sense : freedictSenses(entry, headword))
      out.emplace_back(sense.translation, sense.specialised);
    return out;
  };
  using Marks = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(
      specialisedOf("sleep /slˈiːp/ <v>\nschlafen, pennen [Norddt.]  [ugs.] , pofen [Norddt.]  [ugs.] , "
                    "knacken <v, intr> [Westdt.]  [ugs.]\n",
                    "sleep"),
      (Marks{{"schlafen", false}, {"pennen", true}, {"pofen", true}, {"knacken", true}}));
  EXPECT_EQ(specialisedOf("heart /hˈɑːt/\n [fig.] Herzstück <neut>, Innerstes <neut>\n", "heart"),
            (Marks{{"Herzstück", true}, {"Innerstes", true}}));
  EXPECT_EQ(specialisedOf("heart /hˈɑːt/\nHerz <neut> [anat.]\n", "heart"), (Marks{{"Herz", false}}));
  // Clothes are everyday words: the label of the textile trade marks "Mantel" for "coat" as "[anat.]" marks
  // "Herz".
  EXPECT_EQ(specialisedOf("coat /kˈəʊt/\nMantel <masc> [textil.]\n", "coat"), (Marks{{"Mantel", false}}));
  // English-Turkish writes its labels in round brackets, where its remarks stand too.
  EXPECT_EQ(specialisedOf("woman /wˈʊmən/\n1. (çoğ.) women) kadın\n5. (k. dili) eş, karı\n", "woman"),
            (Marks{{"kadın", false}, {"eş", true}, {"karı", true}}));
  EXPECT_EQ(
      specialisedOf("cold /kˈəʊld/\nErkältung <fem>, Verkühlung <fem> [Süddt.]  [Ös.]  [med.]\n", "cold"),
      (Marks{{"Erkältung", false}, {"Verkühlung", true}}));
  // Czech and Polish labels, and a comma inside brackets that separates nothing.
  EXPECT_EQ(specialisedOf("good\n1. dobrý, fajn [hovor], (pl. goods, wares) zboží\n", "good"),
            (Marks{{"dobrý", false}, {"fajn", true}, {"zboží", false}}));
}

// The votes: the part of speech the word is most used in, the reverse dictionary, a second dictionary.
TEST(WordRanking, EvidenceFromEverySourceOrdersTheCandidates) {
  const std::array<std::uint64_t, 4> fastUse{1, 0, 18, 17};  // WordNet: "fast" is an adjective or adverb
  std::vector<WordCandidate> candidates(3);
  candidates[0].translation = "Fasten";
  candidates[0].partOfSpeech = 'n';
  candidates[0].examples = 4;
  candidates[1].translation = "schnell";
  candidates[1].partOfSpeech = 'a';
  candidates[1].order = 6;
  candidates[1].mentions = 4;  // "schnell" stands in four of the entries
  candidates[2].translation = "vergiss!";
  candidates[2].partOfSpeech = 'a';
  for (auto& candidate : candidates) {
    candidate.dictionaries = 1;
    candidate.mentions = std::max<std::size_t>(candidate.mentions, 1);
  }
  const auto reverse = [](std::string_view candidate) {
    ReverseEvidence evidence;
    evidence.known = true;
    evidence.position = 0;  // each names "fast" first
    (void)candidate;
    return evidence;
  };
  const auto ranked = rankWordCandidates(candidates, fastUse, reverse);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].translation, "schnell");
  EXPECT_EQ(ranked[2].translation, "vergiss!");
  // A second dictionary giving the same word outweighs one dictionary's order.
  std::vector<WordCandidate> russian(2);
  russian[0].translation = "банка";
  russian[1].translation = "банк";
  russian[1].order = 20;
  russian[1].dictionaries = 2;
  russian[1].firstListed = 1;
  russian[0].dictionaries = russian[0].mentions = russian[1].mentions = 1;
  EXPECT_EQ(rankWordCandidates(russian, {48, 3, 0, 0}, {}).front().translation, "банк");
}

// WordNet's senses of "spring" (tag counts as in Debian's wordnet-base): the season is the most used, so a
// candidate whose translations back name "springtime" is that sense; a device's word or a river's source is
// not the most used sense, and a candidate naming only "spring", which every sense has, says nothing.
TEST(WordRanking, TheSenseATranslationNamesBackWeighsByItsUse) {
  const std::vector<WordSense> spring = {
      {'n', 25, {"spring", "springtime"}},
      {'n', 4, {"spring"}},
      {'n', 3, {"spring", "fountain", "outflow", "outpouring", "natural spring"}},
      {'v', 15, {"jump", "leap", "bound", "spring"}}};
  ASSERT_TRUE(senseShare({"spring", "springtime"}, spring).has_value());
  EXPECT_GT(*senseShare({"spring", "springtime"}, spring), 0.4);
  EXPECT_EQ(senseShare({"fountain", "spring", "source"}, spring), 0.0);
  EXPECT_FALSE(senseShare({"spring", "feather", "pen"}, spring).has_value());
  EXPECT_FALSE(senseShare({"springtime"}, {}).has_value());

  std::vector<WordCandidate> candidates(2);
  candidates[0].translation = "Feder";
  candidates[0].examples = 4;
  candidates[0].specialised = true;  // "[techn.]"
  candidates[1].translation = "Frühling";
  candidates[1].order = 1;
  for (auto& candidate : candidates) {
    candidate.partOfSpeech = 'n';
    candidate.dictionaries = candidate.mentions = 1;
  }
  const auto reverse = [](std::string_view candidate) {
    ReverseEvidence evidence;
    evidence.known = true;
    evidence.position = 0;
    evidence.english = candidate == "Feder" ? std::vector<std::string>{"spring", "feather", "pen"}
                                            : std::vector<std::string>{"spring", "springtime"};
    return evidence;
  };
  EXPECT_EQ(rankWordCandidates(candidates, {32, 24, 0, 0}, reverse, spring).front().translation, "Frühling");
  EXPECT_EQ(rankWordCandidates(candidates, {32, 24, 0, 0}, reverse).front().translation, "Feder");

  // A candidate whose translations back do not name the word translates none of its senses, whatever its
  // synonyms: Debian 13's "闇" ("darkness, dark") for "night" (sense 1: "night, nighttime, dark").
  const std::vector<WordSense> night = {{'n', 163, {"night", "nighttime", "dark"}},
                                        {'n', 1, {"night"}},
                                        {'n', 1, {"night", "nightfall", "evening"}}};
  std::vector<WordCandidate> japanese(2);
  japanese[0].translation = "夜";
  japanese[0].firstListed = 1;
  japanese[1].translation = "闇";
  japanese[1].order = 5;
  for (auto& candidate : japanese) {
    candidate.partOfSpeech = 'n';
    candidate.dictionaries = candidate.mentions = 1;
  }
  const auto jmdict = [](std::string_view candidate) {
    ReverseEvidence evidence;
    evidence.known = evidence.common = true;
    if (candidate == "夜") {
      evidence.position = 1;
      evidence.english = {"evening", "night"};
    } else {
      evidence.english = {"darkness", "the dark", "dark"};
    }
    return evidence;
  };
  EXPECT_EQ(rankWordCandidates(japanese, {166, 0, 0, 0}, jmdict, night).front().translation, "夜");
}

// The target's dictionary into German, read back: the candidate it translates by the first German word
// is that word's sense, whatever the order of the target's own entry ("toets", a key of a keyboard: "Taste").
// A capitalised translation of a word in small letters is a name outside German: "Essen", which German-Dutch
// copies from the German headword, comes after everything else.
TEST(WordRanking, TheTargetsDictionaryIntoGermanAndCapitalsVote) {
  std::vector<WordCandidate> candidates(3);
  candidates[0].translation = "toets";
  candidates[0].firstListed = 1;
  candidates[1].translation = "scala";
  candidates[1].order = 1;
  candidates[2].translation = "sleutel";
  candidates[2].order = 2;
  candidates[2].backToGerman = true;
  for (auto& candidate : candidates) candidate.dictionaries = candidate.mentions = 1;
  EXPECT_EQ(rankWordCandidates(candidates, {64, 2, 3, 0}, {}).front().translation, "sleutel");

  Service service(offline(), "");
  const Json eat = translate(service, "eat", "nl");
  ASSERT_TRUE(eat.value("success", false)) << eat;
  EXPECT_NE(splitAnswer(eat["data"]["translated"]).front(), "Essen") << eat["data"]["translated"];
}

// German into the target has homographs of another gender for another sense: "Tag <n, neut>", a markup
// tag, beside "Tag <n, masc>", the day. The pivot reads only the entries of the gender English-German gives
// ("day": "Tag <masc>"), as Debian 13's German-Swedish dictionary needs. Fixture dictionaries, written as
// dictd writes them.
TEST(WordRanking, ThePivotReadsTheGermanWordOfItsOwnGender) {
  const test::TempDir folder;
  const auto write = [&](const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
    test::writeDictd(folder.path(), name, entries);
  };
  write("freedict-eng-deu", {{"day", "day /dˈeɪ/\nTag <masc>\n"}});
  write("freedict-deu-eng", {{"Tag", "Tag /taːk/ <n, masc>\nday <n>\n"}});
  write("freedict-eng-swe", {{"night", "night /nˈaɪt/\nnatt\n"}});
  write("freedict-deu-swe",
        {{"Tag", "Tag /taːk/ <n, masc>\n1. dag, dygn\n"}, {"Tag", "Tag /tæɡ/ <n, neut>\ntag\n"}});
  Config config = offline();
  config.dictionaries = folder.path();
  Service service(config, "");
  const Json day = translate(service, "day", "sv");
  ASSERT_TRUE(day.value("success", false)) << day;
  const std::vector<std::string> items = splitAnswer(day["data"]["translated"]);
  EXPECT_EQ(items, (std::vector<std::string>{"dag", "dygn"})) << day["data"]["translated"];
}

// German into the target enters a homograph of another part of speech under the same spelling: the
// adjective "wollen" (woollen) beside the verb "wollen" (want), the verb "erwachsen" (to arise) beside the
// adjective "erwachsen" (adult). The pivot reads the entries of the German word's own part of speech; an
// adjective's noun written with a capital ("Letzter", the last one, for "letzter") still counts.
TEST(WordRanking, ThePivotReadsTheGermanWordOfItsOwnPartOfSpeech) {
  struct Case {
    const char* word;
    const char* target;
    const char* freedict;  // the target's code in FreeDict's names
    std::vector<std::pair<std::string, std::string>> englishGerman;
    std::vector<std::pair<std::string, std::string>> fromGerman;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"want",
       "es",
       "spa",
       {{"want", "want /wɒnt/\nwollen <v>\n"}},
       {{"wollen", "wollen /ˈvɔlən/ <adj>\nde lana\n"},
        {"wollen", "wollen /ˈvɔlən/ <v>\n1. querer, desear\n"}},
       {"querer", "desear"}},
      {"adult",
       "es",
       "spa",
       {{"adult", "adult /ˈadʌlt/\nerwachsen <adj>\n"}},
       {{"erwachsen", "erwachsen /ɛɐ̯ˈvaksn̩/ <adj>\nadulto\n"},
        {"erwachsen", "erwachsen /ɛɐ̯ˈvaksn̩/ <v>\ncrecer, surgir\n"}},
       {"adulto"}},
      {"last",
       "sv",
       "swe",
       {{"last", "last /lɑːst/\nletzter <adj>\n"}},
       {{"letzter", "Letzter /ˈlɛt͡stɐ/ <n, masc>\nsista\n"}},
       {"sista"}},
  };
  for (const Case& c : cases) {
    const test::TempDir folder;
    test::writeDictd(folder.path(), "freedict-eng-deu", c.englishGerman);
    test::writeDictd(folder.path(), std::string("freedict-deu-") + c.freedict, c.fromGerman);
    // The target's own dictionary lacks the word: the answer is the pivot's.
    test::writeDictd(folder.path(), std::string("freedict-eng-") + c.freedict,
                     {{"night", "night /nˈaɪt/\nnatt\n"}});
    Config config = offline();
    config.dictionaries = folder.path();
    Service service(config, "");
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << c.word << ": " << answer;
    EXPECT_EQ(splitAnswer(answer["data"]["translated"]), c.expected) << c.word << ": " << answer;
  }
}

// English-Czech gives "bezpečný" (safe) for "dangerous" beside "nebezpečný", its opposite by the prefix
// Czech makes opposites with, and gives "bezpečný" for "safe", WordNet's antonym of "dangerous": it is the
// opposite sense and is not shown. "nebezpečný", which Czech-English's few headwords lack, is no phrase
// glued into one word. A translation the antonym's entry gives stays where the answer holds no opposite of
// it ("bezpečný" for "safe", "riskantní" for "dangerous"). Fixture dictionaries, as Debian's write them.
TEST(WordRanking, ATranslationTheTargetMakesTheOppositeOfIsNotShown) {
  const test::TempDir folder;
  test::writeDictd(folder.path(), "freedict-eng-ces",
                   {{"dangerous", "dangerous\nriskantní\n"},
                    {"dangerous", "dangerous\nbezpečný\n"},
                    {"dangerous", "dangerous <adj>\nnebezpečný\n"},
                    {"safe", "safe <adj>\nopatrný\n"},
                    {"safe", "safe\nbezpečný\n"},
                    {"safe", "safe\nriskantní\n"}});
  test::writeDictd(folder.path(), "freedict-ces-eng", {{"dobrý", "dobrý\ngood\n"}});
  Config config = offline();
  config.dictionaries = folder.path();
  Service service(config, "");
  expectShown(service, "cs",
              {{"dangerous", {"nebezpečný", "riskantní"}}, {"safe", {"bezpečný", "opatrný", "riskantní"}}});
}

// A translation whose entry back into English names only phrases with the word in it translates that phrase
// ("svärfar", father-in-law, was shown for "father", "Rödluva" for "little"): it is not shown where
// another is, and it is the answer where nothing else is.
TEST(WordRanking, ATranslationOfAPhraseWithTheWordIsNotShownBesideTheWordsOwn) {
  const test::TempDir folder;
  test::writeDictd(folder.path(), "freedict-eng-swe",
                   {{"father", "father /fˈɑːðə/\nfader, far, svärfar\n"},
                    {"apple", "apple /ˈæpəl/\näppelmos, äpple\n"},
                    {"pen", "pen /pˈɛn/\nfickkniv\n"}});
  test::writeDictd(folder.path(), "freedict-swe-eng",
                   {{"fader", "fader\nfather\n"},
                    {"far", "far\nfather, dad\n"},
                    {"svärfar", "svärfar\nfather‐in‐law\n"},
                    {"äpple", "äpple\napple\n"},
                    {"äppelmos", "äppelmos\napple sauce\n"},
                    {"fickkniv", "fickkniv\npen‐knife\n"}});
  Config config = offline();
  config.dictionaries = folder.path();
  Service service(config, "");
  expectShown(service, "sv", {{"father", {"fader", "far"}}, {"apple", {"äpple"}}, {"pen", {"fickkniv"}}});
}

// Dutch and Swedish share their common words with German: among the translations the pivot gives through
// the first German word, the one spelled like it is that word's sense.
TEST(WordRanking, ATranslationSpelledLikeTheGermanWordItComesThroughWeighsMore) {
  struct Case {
    std::vector<std::string> translations;  // alphabetical, as the dictionaries list them
    const char* german;
    const char* expected;
  };
  const Case cases[] = {{{"gering", "karig", "klein", "luttel"}, "klein", "klein"},
                        {{"plaats", "stad"}, "Stadt", "stad"},
                        {{"människa", "man"}, "Mann", "man"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<WordCandidate> candidates;
    for (std::size_t i = 0; i < c.translations.size(); ++i) {
      WordCandidate candidate;
      candidate.translation = c.translations[i];
      candidate.order = i;
      candidate.firstListed = i == 0 ? 1 : 0;
      candidate.dictionaries = candidate.mentions = 1;
      candidate.throughGerman = true;
      candidate.germanFirst = c.german;
      candidates.push_back(std::move(candidate));
    }
    EXPECT_EQ(rankWordCandidates(candidates, {0, 0, 30, 0}, {}).front().translation, c.expected);
  }
}

// Takes English into the targets it is given, as an online engine or a local model would.
class EnglishInto final : public SentenceEngine {
 public:
  explicit EnglishInto(std::vector<std::string> targets) : targets_(std::move(targets)) {}
  std::string name() const override { return "Local model"; }
  bool serves(const std::string& source, const std::string& target) const override {
    return source == "en" && std::find(targets_.begin(), targets_.end(), target) != targets_.end();
  }
  Outcome translate(const std::string& text, const std::string&, const std::string& target) override {
    return {true, text + " in " + target, {}};
  }

 private:
  std::vector<std::string> targets_;
};

// Words the dictionaries cannot answer go to the engine the user configured, which the answer names apart;
// without one, one short line says what to do.
TEST(WordRanking, WordsWithoutADictionaryGoToTheConfiguredEngine) {
  {
    Service service(offline(), "");
    const Json answer = translate(service, "house", "uk");
    ASSERT_FALSE(answer.value("success", true));
    const std::string error = answer["error"];
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_LT(error.size(), 200u) << error;
    EXPECT_NE(error.find("local model"), std::string::npos) << error;
  }
  Service service(offline(), "");
  service.addSentenceEngine(std::make_unique<EnglishInto>(std::vector<std::string>{"uk", "de"}));
  const Json ukrainian = translate(service, "house", "uk");
  ASSERT_TRUE(ukrainian.value("success", false)) << ukrainian;
  // The engine is named beside the translation, never inside it.
  EXPECT_EQ(ukrainian["data"]["translated"], "house in uk");
  EXPECT_EQ(ukrainian["data"]["engine"], "Local model");
  // Missing from the dictionary into a target that has one.
  const Json german = translate(service, "qzxvbnm", "de");
  ASSERT_TRUE(german.value("success", false)) << german;
  EXPECT_EQ(german["data"]["translated"], "qzxvbnm in de");
  EXPECT_EQ(german["data"]["engine"], "Local model");
  // A word the dictionary has stays the dictionary's.
  EXPECT_EQ(splitAnswer(translate(service, "house", "de")["data"]["translated"]).front(), "Haus");
}

// A contraction is translated as itself where a dictionary holds it, or as the one word it stands for;
// never as the word its letters make without the apostrophe ("cant" is jargon, "wont" a habit), which a
// folded dictionary index files under the same key.
TEST(WordRanking, AContractionIsNeverTranslatedAsAnotherWord) {
  struct Case {
    const char* word;
    const char* target;
    std::optional<std::string> first;  // none: no answer
    const char* never;                 // a translation of the other word, or nullptr
  };
  const Case cases[] = {
      {"can't", "de", "kann nicht", "Jargon"},     {"can\u2019t", "de", "kann nicht", "Jargon"},
      {"Can't", "de", "kann nicht", "Jargon"},     {"don't", "de", "nicht tun", nullptr},
      {"won't", "de", std::nullopt, "Gewohnheit"},
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Json answer = translate(service, c.word, c.target);
    if (!c.first) {
      EXPECT_FALSE(answer.value("success", true)) << answer;
      EXPECT_EQ(answer.dump().find(c.never), std::string::npos) << answer;
      continue;
    }
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string translated = answer["data"]["translated"];
    EXPECT_EQ(splitAnswer(translated).front(), *c.first) << translated;
    if (c.never != nullptr) {
      EXPECT_EQ(translated.find(c.never), std::string::npos) << translated;
    }
  }
}

// Words nobody tuned the ranking for, as a careful bilingual user read them: no misspelling, pronunciation,
// non-word or English inside an item, the target's common word first, and the German pivot only through a
// German word whose own sense is the word.
TEST(WordRanking, TheTargetsOwnWordsAndSpellingOnWordsNobodyTunedFor) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> first;     // accepted first items (any when empty)
    std::vector<std::string> anywhere;  // one of them shown
    std::vector<std::string> never;     // none of them shown
  };
  const Case cases[] = {
      {"street",
       "de",
       {"Straße"},
       {},
       {"/ˌɛstˌiːˈɑː/", "Straße Str"}},                  // was "Straßenzug; /ˌɛstˌiːˈɑː/; ..."
      {"old", "fr", {"vieux", "ancien"}, {}, {"olda"}},  // was "olda; vieux; ancien" (Debian 13: "ancien")
      {"last", "sv", {"sist", "sista", "senaste"}, {}, {"siska", "iafse"}},  // was "siska; förgången; iafse"
      {"change", "it", {"cambiare"}, {}, {"variazone"}},                     // was "variazone; cambiare; ..."
      {"change", "es", {"cambiar"}, {}, {"combiar"}},              // was "cambiar; monedas; combiar"
      {"ground", "es", {}, {}, {"pisobajo"}},                      // a glued phrase
      {"ground", "pl", {}, {}, {"grind up mielić"}},               // English inside
      {"difficult", "es", {"difícil"}, {}, {"dificil"}},           // was "dificil"
      {"variation", "it", {"variazione"}, {}, {"variazone"}},      // was "variazone"
      {"bed", "es", {"cama"}, {}, {}},                             // was "lecho; cuadro; cauce"
      {"bird", "de", {"Vogel"}, {}, {}},                           // was "Mieze; Vogel; Biene"
      {"second", "de", {"Sekunde", "zweite", "zweiter"}, {}, {}},  // was "Sekundant; ..."
      {"bill",
       "ja",
       {"勘定", "請求書", "法案"},
       {},
       {}},  // was "嘴; 請求書; 勘定" (Debian 13: "法案", a bill of law)
      {"bar", "nl", {"bar", "kroeg", "staaf", "stang"}, {}, {"baar"}},  // was "baar; bezwaar; contant"
      {"hot", "it", {}, {}, {"affilato", "tagliente"}},                 // sharp, through "scharf"
      {"open", "sv", {"öppna", "öppen"}, {}, {"stänga", "stängd"}},     // was "stänga" (close) first
      {"dangerous", "cs", {"nebezpečný"}, {}, {"bezpečný"}},            // was "bezpečný" (safe) first
      {"give", "tr", {"vermek"}, {}, {}},  // was "bakmak; teslim etmek; ...": "bakmak", to look, is sense 7
      {"coat", "tr", {"ceket", "palto"}, {}, {}},  // was "tabaka; kat; ceket"
      {"pitch", "es", {}, {}, {"inclinación"}},    // a slope, through "Neigung", not the sense asked
      // A dictionary that tags no part of speech takes the German word's: "buy", a verb far more than a
      // noun, is "comprar" through "kaufen <v>", not the noun "compra" first.
      {"buy", "es", {"comprar"}, {}, {}},  // was "compra; procurarse; comprar"
      {"buy", "fr", {"acheter"}, {}, {}},  // was "achat; acheter; acquérir"
      {"buy", "sv", {"köpa"}, {}, {}},     // was "köp; köpa; anskaffa"
      {"ugly", "nl", {"lelijk"}, {}, {}},  // was "shit; lelijk; rot"
      // The pivot reaches German nouns written with a capital umlaut ("Ökonomie", "Überwachung").
      {"economy", "it", {"economia"}, {}, {}},  // was "ristorante" (a Swiss "Wirtschaft")
      {"monitoring", "ru", {"контроль", "наблюдение"}, {}, {"наставлять"}},  // was "наставлять" (to instruct)
      {"ship", "fr", {}, {}, {"té"}},  // English-French's suffix "‐ship" is not the word
      // German tells a noun from its homograph by the capital: the pivot reads "Zahlen" (numbers), not
      // "zahlen" (to pay), and "würde" (would), not "Würde" (dignity).
      {"numbers", "fr", {"nombre", "numéro"}, {}, {"payer"}},  // was "payer; régler; verser"
      {"hours", "fr", {"heure"}, {}, {"accorder un délai"}},   // was "accorder un délai" ("stunden")
      {"would", "ru", {}, {}, {"достоинство"}},                // was "достоинство; ..."
      // A small reverse dictionary's silence on a common word of the target is no evidence against it:
      // Swedish-English lacks "rostat bröd", Spanish-English "justo", Czech-English "chudý".
      // (Debian 13's pivots into Swedish agree on "skål", the toast drunk, which then comes first.)
      {"toast", "sv", {}, {"rostat bröd"}, {}},  // was "halstra; rosta"
      {"fair", "es", {"justo"}, {}, {}},         // was "mercado; verbena; rubio"
      {"poor", "cs", {"chudý"}, {}, {}},         // was "špatný; chudý; mizerný"
      {"kid", "cs", {"dítě"}, {}, {}},           // was "mrňous; kolouch; prcek"
      // A reflexive infinitive is a verb, whatever its dictionary tags: not the sense of a noun asked.
      // (Debian 13's English-Spanish has no "piscina": "charco", a pool of water.)
      {"pool", "es", {"piscina", "charco"}, {}, {}},  // was "unirse; charco; piscina"
      // English-German enters a verb with its object apart ("buy sth.": "etw. kaufen"; "buy" holds only the
      // noun), and German-English likewise ("etw. sagen": "say sth."): the verb first, and through it the
      // pivot's.
      {"buy", "de", {"kaufen"}, {}, {}},             // was "Kauf; Kaufobjekt; Einkauf"
      {"say", "de", {"sagen"}, {}, {}},              // was "geschrieben stehen; stehen; Mitspracherecht"
      {"sell", "de", {"verkaufen"}, {}, {}},         // was "absetzen; vertreiben; verkaufen"
      {"help", "nl", {"helpen"}, {}, {}},            // was "hulpbetoon; heul; toeverlaat"
      {"help", "pl", {"pomagać", "pomóc"}, {}, {}},  // was "pomocy; ratunku; pomoc"
      // A candidate whose German word is another than the pivot's first, but one German-English names the
      // word for, is the same sense ("mynta": "Minze" beside "Pfefferminze").
      {"mint", "sv", {"mynta"}, {}, {}},                  // was "mynt; mynta; penning"
      {"mint", "es", {"menta", "hierba buena"}, {}, {}},  // was "moneda; menta"
      {"left", "nl", {"links"}, {}, {}},                  // was "linksaf; naar links; linkerzijde"
      {"watch", "pl", {"oglądać"}, {}, {}},               // was "obejrzeć; przyglądać się; oglądać"
      // English-Czech lists its senses in no order: the Czech candidate spelled like Polish's first answer.
      {"shirt", "cs", {"košile"}, {}, {}},       // was "tričko; košile; blůza"
      {"think", "cs", {"myslet"}, {}, {}},       // was "uvažovat; myslet; soudit"
      {"work", "cs", {"pracovat"}, {}, {}},      // was "dělat; pracovat; fungovat"
      {"fruit", "cs", {"ovoce"}, {}, {}},        // was "výsledek; ovoce; teplouš"
      {"write", "cs", {"psát"}, {}, {}},         // was "zapsat; psát; napsat": Polish "pisać"
      {"give", "cs", {"dávat", "dát"}, {}, {}},  // was "podat; předat; poskytnout"
      // An adjective's feminine or neuter beside its masculine is the same word, shown once.
      {"high", "cs", {"vysoký"}, {}, {"vysoké"}},        // was "vysoký; vysoké; vysoko"
      {"common", "cs", {"společný"}, {}, {"společné"}},  // was "společný; společné; obyčejný"
      // English-Indonesian's verb roots by the form a sentence uses.
      {"carry", "id", {}, {}, {"bawa", "pakai"}},  // was "bawa" (Debian 13: "memakai", no longer "pakai")
      {"teach", "id", {"mengajar"}, {}, {}},       // was "ajar"
      {"strike", "id", {"menyerang", "memukul"}, {}, {}},  // was "serang; menabrak; tabrak"
      {"come", "id", {"datang"}, {}, {"mendatang"}},       // not "coming"
      // Japanese's list counts a verb by its stems: a native verb is no rarer than a Sino-Japanese noun.
      {"send", "ja", {"送る"}, {}, {}},                // was "送信; 送る"
      {"begin", "ja", {"始める", "始まる"}, {}, {}},   // was "開始; 始まる; 始める"
      {"finish", "ja", {"終える", "終わる"}, {}, {}},  // was "終了; 終わる; 終える"
      // English-Hindi's note in braces beside a translation no longer loses the sense with it.
      {"pay", "hi", {"चुकाना"}, {}, {}},  // was "सजा पाना; लाभकर होना; तनख्वाह"
      {"beer", "hi", {"बियर"}, {}, {}},  // was no answer
      // A compound's hyphen as FreeDict writes it (U+2010) is WordNet's space: "tronco" names back
      // "tree‐trunk", the most used sense.
      {"trunk", "it", {"tronco"}, {}, {}},  // was "valigia; tronco; baule"
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    if (!answer.value("success", false)) {
      EXPECT_TRUE(c.first.empty() && c.anywhere.empty()) << answer;
      continue;
    }
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    if (!c.first.empty()) {
      EXPECT_NE(std::find(c.first.begin(), c.first.end(), items.front()), c.first.end()) << text;
    }
    if (!c.anywhere.empty()) {
      EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const std::string& item) {
        return std::find(c.anywhere.begin(), c.anywhere.end(), item) != c.anywhere.end();
      })) << text;
    }
    for (const std::string& item : items) {
      EXPECT_EQ(std::find(c.never.begin(), c.never.end(), item), c.never.end()) << text;
    }
  }
}

// A first item that the target's word list lacks keeps its place where the sense votes put it well ahead:
// the lists leave out common words ("garçon", "nuage" in French, "napiwek" in Polish), and a word list is a
// tie-breaker, not the sense.
TEST(WordRanking, AWordTheTargetsListLacksStaysFirstWhereItsSenseLeads) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"boy", "fr", {"garçon"}},             // was "domestique; garçon; serviteur"
      {"cloud", "fr", {"nuage"}},            // was "rendre trouble; nuage; brouiller"
      {"ugly", "fr", {"laid", "moche"}},     // was "mauvais; laid; vilain"
      {"pound", "pl", {"funt"}},             // was "parking; funt; schronisko"
      {"tip", "pl", {"napiwek", "czubek"}},  // was "śmieci; napiwek; koniuszek"
      {"bed", "es", {"cama"}},               // a near tie the list still breaks: not "lecho"
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    EXPECT_NE(std::find(c.first.begin(), c.first.end(), items.front()), c.first.end()) << text;
  }
}

// "point" is "Punkt", whose abbreviation English-German writes glued to its gender ("Punkt <masc>Pkt."):
// read as one non-word it was lost, German's answer was "Gedanke", and the pivot's answers followed it.
TEST(WordRanking, AWordWithItsAbbreviationAfterItsGenderKeepsItsPlace) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"point", "de", {"Punkt"}},    // was "Gedanke; Argument; persönliche Sicht"
      {"page", "de", {"Seite"}},     // was "Buchseite; Hoteljunge; Brautjunge"
      {"minute", "de", {"Minute"}},  // was "exakt; Vermerk; winzig"
      {"point", "nl", {"punt"}},     // was "topje; neus; top"
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    EXPECT_NE(std::find(c.first.begin(), c.first.end(), splitAnswer(text).front()), c.first.end()) << text;
  }
}

// English-Arabic gives verbs as a phrase book does, by the imperative ("إذهب", go!): an English verb is
// answered by the Arabic past tense a dictionary names it by, and a noun is left alone.
TEST(WordRanking, AnEnglishVerbIntoArabicIsItsPastTenseNotAnImperative) {
  struct Case {
    const char* word;
    std::vector<std::string> first;  // accepted first items
    std::vector<std::string> never;
  };
  const Case cases[] = {
      {"go", {"ذهب"}, {"إذهب"}},         // was "إذهب"
      {"write", {"كتب"}, {"اكتب"}},      // was "اكتب"
      {"listen", {"استمع"}, {"إستمع"}},  // was "إستمع"
      {"wait", {"انتظر"}, {"إنتظرْ"}},    // was "إنتظرْ"
      {"buy", {"اشتر", "اشترى"}, {"شتر"}},
      {"agree", {"اتّفق", "اتفق"}, {"تفق"}},
      {"son", {"الإبن", "ابن", "الابن"}, {}},
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Json answer = translate(service, c.word, "ar");
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    EXPECT_NE(std::find(c.first.begin(), c.first.end(), items.front()), c.first.end()) << text;
    for (const std::string& item : items)
      EXPECT_EQ(std::find(c.never.begin(), c.never.end(), item), c.never.end()) << text;
  }
}

// A common word the dictionary into the target lacks is answered from the target's dictionary into English
// read the other way, through German by its base form ("ändern", not "sich ändern"), or by its American
// spelling.
TEST(WordRanking, CommonWordsTheForwardDictionaryLacksStillHaveAnAnswer) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> accepted;  // among the items shown
  };
  const Case cases[] = {
      {"buy", "nl", {"kopen"}},
      {"change", "nl", {"veranderen", "wisselen", "ruilen"}},
      {"change", "pl", {"zmiana", "zmieniać", "zmienić", "przemiana", "wymiana"}},
      {"coach", "nl", {"trainen", "coachen", "bus", "koets", "trainer", "spoorwagen"}},
      {"cross", "nl", {"kruis", "oversteken", "kruisen", "over elkaar slaan"}},
      // An inflected form no dictionary into the target has, asked by each of its base forms: "years" and
      // "hours", which WordNet knows as words of their own too; "-ed" and "-ing" by the verb, not the noun
      // ("posted": "почта; столб; стойка", the mail and a post); the pivot by the base form's German word.
      {"years", "ru", {"год"}},
      {"hours", "el", {"ώρα"}},
      {"things", "pl", {"rzecz"}},
      {"posted", "ru", {"вывешивать"}},
      {"signed", "fr", {"signer"}},
      {"published", "sv", {"publicera"}},
      {"going", "ja", {"行く", "行き"}},
      {"details", "pt", {"detalhe"}},
      // English-German gives only the first part of compounds ("Selbst…"): shown where it is all.
      {"self", "de", {"Selbst"}},
      // A function word WordNet has no base for, by the form the dictionary enters it under.
      {"others", "fr", {"autre"}},
      // English-Japanese lacks it: Japanese-English's common entries read the other way.
      {"pool", "ja", {"プール"}},
      // Dutch-English writes "ij" as one letter, which the translations as read do not: "wetenschappelĳk".
      {"scientific", "nl", {"wetenschappelijk"}},
      {"comparison", "nl", {"vergelijking"}},
      // A long word the small reverse dictionary lacks is no glued phrase where the spelling dictionary
      // knows it ("scientifique" through German "wissenschaftlich").
      {"scientific", "fr", {"scientifique"}},
      {"traditional", "fr", {"traditionnel"}},
      {"electronic", "fr", {"électronique"}},
      {"overview", "sv", {"översikt"}},  // through German "Übersicht"
      {"photo", "ja", {"写真"}},
      // No dictionary has it: the word as the target writes it, where the target took it over.
      {"club", "pt", {"clube"}},
      {"software", "nl", {"software"}},
      {"video", "fr", {"vidéo"}},
      {"blogs", "nl", {"blog"}},
      // The British spelling, which JMdict's English lacks: asked by the American one.
      {"colour", "ja", {"色"}},
      {"grey", "ja", {"灰色"}},
      // And the other way: the American spelling by the British one English-Dutch has ("programme").
      {"program", "nl", {"programma"}},
      {"programs", "nl", {"programma"}},
      // English-Spanish lacks it: Apertium's English-Spanish pair, ...
      {"page", "es", {"página"}},
      {"download", "es", {"descarga", "descargar"}},
      {"many", "es", {"muchos", "mucho"}},
      // ... and through it the Spanish-Italian pair: the plural of a word used in the plural ("noticias",
      // "vacaciones"), a word the pair spells otherwise ("vídeo": "video").
      {"news", "it", {"notizie", "notizia"}},
      {"vacation", "it", {"vacanze", "vacanza"}},
      {"video", "it", {"video"}},
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const std::string& item) {
      return std::find(c.accepted.begin(), c.accepted.end(), item) != c.accepted.end();
    })) << text;
  }
}

// Languages Debian has dictionaries from English and into the target for are pivots of their own beside
// German: what two of them agree on is the word's sense ("queen" into Dutch: "koningin", not "vrouw"), and
// the answer, naming the pivot's language and word, where the target's own dictionaries lack the word.
TEST(WordRanking, PivotsAgreeingOnAWordPutItFirst) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> accepted;  // as the first translation
    const char* through = nullptr;      // the pivot's language named, where the answer comes through one
  };
  const Case cases[] = {
      {"fruit", "de", {"Obst", "Frucht"}},  // was "Früchte"
      {"word", "de", {"Wort"}},             // was "Nachricht; Bescheid; Wort"
      {"queen", "nl", {"koningin"}},        // was "vrouw; koningin; vorstin"
      {"lake", "nl", {"meer"}},             // was "plas; meer; waterplas"
      {"bill", "tr", {"hesap", "fatura"}},  // was "gaga" (a beak)
      {"knife", "tr", {"bıçak"}},           // was "çakı" (a penknife)
      // was "biarawati" (a nun)
      {"sister", "id", {"kakak perempuan", "saudara perempuan", "adik perempuan"}},
      {"pool", "ru", {"бассейн"}},              // was "лужа; прудок; омут" (a puddle, a pond)
      {"plate", "ru", {"тарелка"}},             // was "плита; пластинка; дощечка"
      {"plate", "es", {"plato"}},               // was "lámina; libra; plato"
      {"office", "es", {"oficina"}},            // was "función; oficio; oficina"
      {"queen", "fr", {"reine"}},               // was "dame; reine"
      {"pen", "it", {"penna"}},                 // was "matita" (a pencil)
      {"bat", "it", {"pipistrello", "mazza"}},  // was "battere" (to beat)
      {"point", "pl", {"punkt"}},               // was "racja" (a reason)
      {"office", "pl", {"biuro"}},              // was "urząd" (an authority)
      {"give", "pl", {"dać", "dawać"}},         // was "zadawać" (to inflict)
      {"poor", "el", {"φτωχός"}},               // was "καημένος" (poor thing)
      {"hot", "el", {"ζεστός"}},                // was "καυτός" (scalding)
      // No dictionary of the target's own has them: what two pivots agree on.
      {"wine", "es", {"vino"}, "French"},  // was "vid" (a vine)
      {"upper", "sv", {"övre"}, "French"},
      {"evidence", "sv", {"bevis"}, "Polish"},
      {"northern", "id", {"utara"}, "Polish"},
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    EXPECT_TRUE(answer.value("success", false)) << answer;
    if (!answer.value("success", false)) continue;
    const std::string text = answer["data"]["translated"];
    const std::string first = splitAnswer(text).front();
    EXPECT_TRUE(std::find(c.accepted.begin(), c.accepted.end(), first) != c.accepted.end()) << text;
    // (Debian 13's newer dictionaries have some of them: English-Swedish "upper", German-Indonesian
    // "nördlich".)
    if (c.through != nullptr && answer["data"].contains("through")) {
      const std::string language = answer["data"]["through"]["language"];
      EXPECT_TRUE(language == c.through || language == "German") << answer;
      EXPECT_FALSE(answer["data"]["through"]["word"].get<std::string>().empty()) << answer;
    }
  }
}

// Italian and Portuguese through Spanish (Apertium's Spanish-Italian and Spanish-Portuguese pairs over
// English-Spanish's ranked candidates): a candidate of their own where English-Italian lacks the word, a vote
// where the target's dictionary gives several.
TEST(WordRanking, ItalianAndPortugueseTakeSpanishsCandidatesThroughApertiumsPairs) {
  struct Case {
    const char* word;
    const char* target;
    std::vector<std::string> first;  // accepted as the first translation
  };
  const Case cases[] = {
      {"hot", "it", {"caldo"}},      // was no answer (and "affilato", sharp, through "scharf")
      {"eat", "it", {"mangiare"}},   // was no answer
      {"park", "it", {"parco"}},     // was no answer
      {"shirt", "it", {"camicia"}},  // was no answer
      {"king", "it", {"re"}},        // was "signora" through "Dame"
      // Spanish's feminine nouns, which the pair analyses by their masculine lemmas ("reina": "rey").
      {"queen", "it", {"regina"}},          // was "signora" through "Dame"
      {"princess", "it", {"principessa"}},  // was no answer
      {"pupil", "pt", {"aluno"}},    // not "aluna": Spanish's "alumna" came through German's "Schülerin"
      {"hot", "pt", {"quente"}},     // was "ardente"
      {"club", "pt", {"clube"}},     // was no answer
      {"box", "pt", {"caixa"}},      // was "mala; baú; arca"
      {"watch", "pt", {"relógio"}},  // was "assistir a; relógio de pulso; relógio"
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    EXPECT_NE(std::find(c.first.begin(), c.first.end(), splitAnswer(text).front()), c.first.end()) << text;
    EXPECT_FALSE(answer["data"].contains("through")) << answer;
  }
}

// A word spelled a letter away from the English one is another word, not a loan ("grand" for "grant",
// "test" for "text"); and where the target's dictionaries are too small to tell a false friend (Italian's),
// none is taken for one ("miss", a beauty queen).
TEST(WordRanking, NoOtherWordPassesForALoan) {
  struct Case {
    const char* word;
    const char* target;
    const char* never;
  };
  const Case cases[] = {{"grant", "nl", "grand"},
                        {"text", "it", "test"},
                        {"miss", "it", "miss"},
                        {"dirty", "it", "dirti"},
                        {"hours", "it", "tour"}};
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    if (!answer.value("success", false)) continue;  // no answer: no wrong one
    const std::vector<std::string> items = splitAnswer(answer["data"]["translated"]);
    EXPECT_EQ(std::find(items.begin(), items.end(), c.never), items.end()) << answer;
  }
}

// What a bilingual reader takes for no translation is not shown beside one: a sense's letter ("a. rok"), a
// pronunciation ("/mˈiːəʊ/"), the first part of compounds ("Viertel..."), a sentence's full stop ("güzel
// kadın."), a note with a number ("3परिवार में").
TEST(WordRanking, NotesAndFragmentsAreNoTranslations) {
  struct Case {
    const char* word;
    const char* target;
    const char* never;
    bool anywhere = true;  // false: only never first
  };
  const Case cases[] = {{"year", "pl", "a. rok"},
                        {"yes", "pl", "a. nie"},
                        {"million", "de", "/mˈiːəʊ/"},
                        {"quarter", "de", "Viertel..."},
                        {"beauty", "tr", "güzel kadın."},
                        {"home", "hi", "3परिवार में"},
                        {"miles", "tr", "1852 metrelik mesafe ölçüsü"},
                        // An imperative English-Czech enters apart ("come!", "eat!").
                        {"come", "cs", "pojď"},
                        {"come", "cs", "pojďte"},
                        {"eat", "cs", "jez"},
                        // Müller's object case by its subject ("them": "_obj. от they"), a modal's past by
                        // the tin of "can"'s other homonym, a grammar's description. (Debian 13's English-
                        // Russian lists "им, их, они" for "them" itself: its nominative may follow.)
                        {"them", "ru", "они", false},
                        {"could", "ru", "бидон"},
                        {"would", "ru", "вспомогательный глагол"},
                        {"the", "ru", "определённый артикль"}};
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const Json answer = translate(service, c.word, c.target);
    if (!answer.value("success", false)) continue;  // no answer: no junk
    const std::vector<std::string> items = splitAnswer(answer["data"]["translated"]);
    if (c.anywhere)
      EXPECT_EQ(std::find(items.begin(), items.end(), c.never), items.end()) << answer;
    else
      EXPECT_TRUE(items.empty() || items.front() != c.never) << answer;
  }
}

// A Russian word into English: the English words whose entries give it first, not another sense's word
// that English uses more ("door": "дверь", then "дом" in a phrase).
TEST(WordRanking, ARussianWordIntoEnglishGivesTheWordsThatTranslateItFirst) {
  Service service(offline(), "");
  const Json answer = translate(service, "дом", "en");
  ASSERT_TRUE(answer.value("success", false)) << answer;
  const std::string text = answer["data"]["translated"];
  const std::vector<std::string> items = splitAnswer(text);
  EXPECT_EQ(items.front(), "house") << text;
  EXPECT_EQ(std::find(items.begin(), items.end(), "door"), items.end()) << text;  // was "house; home; door"
}

// A word into English: the word English uses far more before a rarer first one.
TEST(WordRanking, AWordIntoEnglishGivesTheCommonEnglishWordFirst) {
  struct Case {
    const char* word;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"voiture", {"car"}},  // was "vehicle; car; motor car"
      {"Haus", {"house", "home"}},
      {"perro", {"dog"}},
      {"tijd", {"time"}},  // Dutch-English writes it "tĳd"
      {"wetenschappelijk", {"scientific"}},
  };
  Service service(offline(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Json answer = translate(service, c.word, "en");
    ASSERT_TRUE(answer.value("success", false)) << answer;
    const std::string text = answer["data"]["translated"];
    const std::vector<std::string> items = splitAnswer(text);
    EXPECT_NE(std::find(c.first.begin(), c.first.end(), items.front()), c.first.end()) << text;
  }
}

}  // namespace
}  // namespace quorvelle::backend
