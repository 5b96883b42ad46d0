#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/english/WordNet.h"

namespace {

using quorvelle::backend::WordNet;

class WordNetDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { wordNet = WordNet::open().release(); }
  static void TearDownTestSuite() {
    delete wordNet;
    wordNet = nullptr;
  }
  static WordNet* wordNet;
};
WordNet* WordNetDatabase::wordNet = nullptr;

TEST_F(WordNetDatabase, BaseFormsFollowExceptionListsThenDetachmentRules) {
  struct Case {
    const char* word;
    const char* base;
  };
  for (const Case& c : std::vector<Case>{
           {"ran", "run"},                  // verb exception list
           {"went", "go"},                  // verb exception list
           {"mice", "mouse"},               // noun exception list
           {"better", "good"},              // adjective exception list before the word itself
           {"houses", "house"},             // noun -s
           {"boxes", "box"},                // noun -xes
           {"churches", "church"},          // noun -ches
           {"cities", "city"},              // -ies
           {"stopped", "stop"},             // verb -ed
           {"hoping", "hope"},              // verb -ing -> -e
           {"bigger", "big"},               // adjective
           {"boxesful", "boxful"},          // noun -ful after the plural
           {"house", "house"},              // a base form stays
           {"glass", "glass"},              // -ss is no plural
           {"Houses", "house"},             // letter case
           {"  Ice  Cream ", "ice cream"},  // a collocation, spaced as written
       }) {
    EXPECT_EQ(wordNet->baseForm(c.word), std::optional<std::string>(c.base)) << c.word;
  }
}

// Every base, where baseForm gives one: a plural WordNet knows as a word of its own ("years", old age) has
// its singular too; a verb's form that the noun rules read first ("does": doe) has the verb.
TEST_F(WordNetDatabase, BaseFormsGiveEveryBaseTheFirstAsBaseFormDoes) {
  struct Case {
    const char* word;
    std::vector<std::string> bases;
  };
  for (const Case& c : std::vector<Case>{
           {"years", {"years", "year"}},
           {"hours", {"hours", "hour"}},
           {"does", {"doe", "do"}},
           {"saw", {"see", "saw"}},
           {"went", {"go"}},
           {"house", {"house"}},
           {"xyzzyq", {}},
       }) {
    EXPECT_EQ(wordNet->baseForms(c.word), c.bases) << c.word;
    if (!c.bases.empty()) {
      EXPECT_EQ(wordNet->baseForm(c.word), c.bases.front()) << c.word;
    }
  }
}

TEST_F(WordNetDatabase, DefinesThePartOfSpeechWhoseFirstSenseIsMostUsed) {
  struct Case {
    const char* word;
    const char* lemma;
    const char* partOfSpeech;
    const char* gloss;
  };
  for (const Case& c : std::vector<Case>{
           // Noun 157 tagged uses, verb 13.
           {"house", "house", "noun", "a dwelling that serves as living quarters for one or more families"},
           // Verb 106, noun 18; the data line's quoted examples are left out.
           {"run", "run", "verb",
            "move fast by using one's feet, with one foot off the ground at any given time"},
           {"ran", "run", "verb",
            "move fast by using one's feet, with one foot off the ground at any given time"},
           // Adjective 18, adverb 16, noun 1.
           {"fast", "fast", "adjective", "acting or moving or capable of acting or moving quickly"},
           // Its two senses, 24 and 16 tags, are both given.
           {"quickly", "quickly", "adverb", "with rapid movements; also: with little or no delay"},
           // A semicolon inside the definition is not the start of the examples.
           {"cities", "city", "noun",
            "a large and densely populated urban area; may include several independent administrative "
            "districts"},
           {"ice cream", "ice cream", "noun", "frozen dessert containing cream and sugar and flavoring"},
       }) {
    const std::optional<WordNet::Definition> d = wordNet->define(c.word);
    ASSERT_TRUE(d) << c.word;
    EXPECT_EQ(d->lemma, c.lemma) << c.word;
    EXPECT_EQ(d->partOfSpeech, c.partOfSpeech) << c.word;
    EXPECT_EQ(d->gloss, c.gloss) << c.word;
  }
}

// What a user expects to read: a word's own entry before its base's, plain quotation marks, both of two
// senses used about as often, and a definition short enough for the popup.
TEST_F(WordNetDatabase, DefinitionsAUserExpects) {
  const auto better = wordNet->define("better");
  ASSERT_TRUE(better);
  EXPECT_EQ(better->lemma, "better");  // not good's gloss under good's name
  EXPECT_NE(better->gloss.find("comparative of"), std::string::npos) << better->gloss;
  const auto saw = wordNet->define("saw");  // far more used as see's past than as the tool
  ASSERT_TRUE(saw);
  EXPECT_EQ(saw->lemma, "see");
  const auto either = wordNet->define("either");
  ASSERT_TRUE(either);
  EXPECT_EQ(either->gloss.find('`'), std::string::npos) << either->gloss;
  // The adjective's gloss starts with a note on its use: "temporal sense; intermediate between past and
  // future; ...".
  const auto present = wordNet->define("present");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->gloss.find("sense"), std::string::npos) << present->gloss;
  EXPECT_FALSE(present->gloss.empty());
  const auto bank = wordNet->define("bank");
  ASSERT_TRUE(bank);
  EXPECT_NE(bank->gloss.find("sloping land"), std::string::npos) << bank->gloss;
  EXPECT_NE(bank->gloss.find("financial institution"), std::string::npos) << bank->gloss;
  for (const char* word : {"water", "bank", "house", "run", "set", "light"}) {
    const auto d = wordNet->define(word);
    ASSERT_TRUE(d) << word;
    EXPECT_LE(std::count(d->gloss.begin(), d->gloss.end(), ' ') + 1, 30) << word << ": " << d->gloss;
  }
}

// WordNet orders a word's senses by how often each was tagged; where the first leads on a handful of tags
// the second is as likely what the user means, and shows after it. A lead the counts make plain keeps the
// first sense alone.
TEST_F(WordNetDatabase, ASecondSenseShowsWhereFewTagsCannotTellItFromTheFirst) {
  struct Case {
    const char* word;
    const char* first;                // how the definition starts
    std::optional<const char*> also;  // the second sense after "; also: ", or none
  };
  for (const Case& c : std::vector<Case>{
           // 5 tags for a vessel in a laboratory, 2 for a soak in the tub.
           {"bath", "a vessel containing liquid", "you soak and wash your body in a bathtub"},
           // 5 and 1.
           {"tea", "a beverage made by steeping tea leaves", "a light midafternoon meal"},
           // 10 and 6.
           {"fair", "free from favoritism", "not excessive or extreme"},
           // 25 and 20: nearly as often, as before.
           {"bank", "sloping land", "a financial institution"},
           // 157 and 2; 136 and 41; 106 and 38; 25 and 4; 22 and 6; 18 and none.
           {"house", "a dwelling that serves as living quarters", std::nullopt},
           {"water", "binary compound that occurs at room temperature", std::nullopt},
           {"run", "move fast by using one's feet", std::nullopt},
           {"spring", "the season of growth", std::nullopt},
           {"bill", "a statute in draft", std::nullopt},
           {"fast", "acting or moving or capable of acting or moving quickly", std::nullopt},
       }) {
    const auto d = wordNet->define(c.word);
    ASSERT_TRUE(d) << c.word;
    EXPECT_TRUE(d->gloss.starts_with(c.first)) << c.word << ": " << d->gloss;
    const auto also = d->gloss.find("; also: ");
    if (c.also) {
      ASSERT_NE(also, std::string::npos) << c.word << ": " << d->gloss;
      EXPECT_TRUE(d->gloss.substr(also + 8).starts_with(*c.also)) << c.word << ": " << d->gloss;
    } else {
      EXPECT_EQ(also, std::string::npos) << c.word << ": " << d->gloss;
    }
  }
}

TEST_F(WordNetDatabase, NothingForWordsItDoesNotKnowOrCannotBe) {
  for (const std::string& word : std::vector<std::string>{
           "qzxv", "", "   ", "the", std::string(10000, 'a'), "hou\xff\xfese", "house\nrun",
           std::string("ho\0use", 6), "house%1", "zzzzzzzzzzzzzzzzzzzzzz", "\x7f"}) {
    EXPECT_EQ(wordNet->baseForm(word), std::nullopt) << word;
    EXPECT_EQ(wordNet->define(word), std::nullopt) << word;
  }
}

TEST_F(WordNetDatabase, LookupsOnSeveralThreadsAgree) {
  const std::vector<std::string> words = {"house", "ran", "mice", "fast", "better", "qzxv", "cities", "went"};
  std::vector<std::string> expected;
  for (const std::string& w : words) {
    const auto d = wordNet->define(w);
    expected.push_back(d ? d->lemma + "|" + d->partOfSpeech + "|" + d->gloss : "-");
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t i = (t + static_cast<std::size_t>(round)) % words.size();
        const auto d = wordNet->define(words[i]);
        if ((d ? d->lemma + "|" + d->partOfSpeech + "|" + d->gloss : "-") != expected[i]) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

// A word's senses each carry their own tag count: together, in each part of speech, what the word's use
// counts there (a word of many senses: "break" has 75, "run" 57).
TEST_F(WordNetDatabase, SensesCountTheirTagsAsTheWordsUseDoes) {
  for (const char* word : {"break", "run", "bank", "spring", "houses", "mice", "better", "fast"}) {
    SCOPED_TRACE(word);
    const std::vector<WordNet::Sense> senses = wordNet->senses(word);
    ASSERT_FALSE(senses.empty());
    std::array<std::uint64_t, 4> summed{};
    for (const WordNet::Sense& sense : senses) {
      summed[static_cast<std::size_t>(std::string_view("nvar").find(sense.partOfSpeech))] += sense.tagCount;
      EXPECT_FALSE(sense.words.empty());
    }
    EXPECT_EQ(summed, wordNet->partOfSpeechUse(word));
  }
  // "break"'s first verb sense is tagged most, and is named by the word itself.
  const std::vector<WordNet::Sense> senses = wordNet->senses("break");
  const auto verb =
      std::find_if(senses.begin(), senses.end(), [](const auto& s) { return s.partOfSpeech == 'v'; });
  ASSERT_NE(verb, senses.end());
  EXPECT_GT(verb->tagCount, 0u);
  EXPECT_NE(std::find(verb->words.begin(), verb->words.end(), "break"), verb->words.end());
}

// The opposites of a word's first senses, as a translation of the opposite sense is told by them.
TEST_F(WordNetDatabase, AntonymsAreThoseOfTheFirstSenses) {
  struct Case {
    const char* word;
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"open", {"close", "shut", "closed"}},  // the verb's and the adjective's
      {"opened", {"close"}},                  // by the base form
      {"hot", {"cold"}},
      {"free", {"unfree"}},
      {"house", {}},
      {"no-such-word", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::vector<std::string> antonyms = wordNet->antonyms(c.word);
    for (const std::string& named : c.named)
      EXPECT_NE(std::find(antonyms.begin(), antonyms.end(), named), antonyms.end()) << named;
    if (c.named.empty()) {
      EXPECT_TRUE(antonyms.empty());
    }
    EXPECT_EQ(std::find(antonyms.begin(), antonyms.end(), std::string(c.word)), antonyms.end());
  }
}

// A small database written for the test: one lemma, "tie", as a noun and as a verb.
class WordNetFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("wordnet-test-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writeIndexAndData("noun", 'n', "tie", "the noun sense; of a tie; \"an example\"");
    writeIndexAndData("verb", 'v', "tie", "the verb sense");
    writeIndexAndData("adj", 'a', "other", "an adjective");
    writeIndexAndData("adv", 'r', "other", "an adverb");
    for (const char* exc : {"noun.exc", "verb.exc", "adj.exc", "adv.exc"}) {
      write(exc, "");
    }
    write("cntlist.rev", "");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder / name, std::ios::binary) << text;
  }
  // index.POS and data.POS holding one synset for the lemma, behind a license header as in the real files.
  // The index gives the synset's offset, or `offset` when one is given.
  void writeIndexAndData(const std::string& pos, char letter, const std::string& lemma,
                         const std::string& gloss, const char* offset = nullptr) {
    std::string data = "  1 header\n  2 header\n";
    char at[16];
    std::snprintf(at, sizeof at, "%08zu", data.size());
    data += std::string(at) + " 03 " + letter + " 01 " + lemma + " 0 000 | " + gloss + "  \n";
    write("data." + pos, data);
    write("index." + pos,
          "  1 header\n" + lemma + " " + letter + " 1 0 1 0 " + (offset ? offset : at) + "  \n");
  }

  std::filesystem::path folder;
};

TEST_F(WordNetFixture, TiesGoToTheNounAndTagCountsDecide) {
  std::optional<WordNet::Definition> d = WordNet::open(folder)->define("tie");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->partOfSpeech, "noun");
  EXPECT_EQ(d->gloss, "the noun sense; of a tie");

  write("cntlist.rev", "tie%1:06:00:: 2 9\ntie%2:35:00:: 1 3\n");  // the noun's 9 are not its first sense
  d = WordNet::open(folder)->define("tie");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->partOfSpeech, "verb");
  EXPECT_EQ(d->gloss, "the verb sense");
}

// A sense's tag count is the first line of cntlist.rev that numbers it so in its part of speech.
TEST_F(WordNetFixture, ASenseCountsTheFirstLineNumberingItInItsPartOfSpeech) {
  write("cntlist.rev", "tie%1:06:00:: 1 9\ntie%1:06:01:: 1 4\ntie%2:35:00:: 2 5\ntie%2:35:01:: 1 3\n");
  const std::vector<WordNet::Sense> senses = WordNet::open(folder)->senses("tie");
  ASSERT_EQ(senses.size(), 2u);
  EXPECT_EQ(senses[0].partOfSpeech, 'n');
  EXPECT_EQ(senses[0].tagCount, 9u);
  EXPECT_EQ(senses[0].words, std::vector<std::string>{"tie"});
  EXPECT_EQ(senses[1].partOfSpeech, 'v');
  EXPECT_EQ(senses[1].tagCount, 3u);
}

// A snapshot (many lookups for one word) answers from the files as they were when it was taken; the database
// itself reads them again once they change.
TEST_F(WordNetFixture, ASnapshotKeepsItsFilesWhileTheDatabaseReadsChangedOnes) {
  const std::unique_ptr<WordNet> wordNet = WordNet::open(folder);
  const std::shared_ptr<const WordNet> before = wordNet->snapshot();
  write("cntlist.rev", "tie%1:06:00:: 2 9\ntie%2:35:00:: 1 3\n");
  EXPECT_EQ(before->define("tie")->partOfSpeech, "noun");
  EXPECT_EQ(wordNet->define("tie")->partOfSpeech, "verb");
  EXPECT_EQ(wordNet->snapshot()->define("tie")->partOfSpeech, "verb");
}

TEST_F(WordNetFixture, AnIndexPointingAwayFromASynsetIsAPlainError) {
  for (const char* offset : {"99999999", "00000005", "x"}) {  // past the data, inside its header, no number
    writeIndexAndData("noun", 'n', "tie", "the noun sense", offset);
    const std::unique_ptr<WordNet> wordNet = WordNet::open(folder);
    try {
      wordNet->define("tie");
      ADD_FAILURE() << "no error for offset " << offset;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
  }
}

TEST_F(WordNetFixture, AMissingDatabaseIsAPlainErrorNamingThePackage) {
  std::filesystem::remove(folder / "data.verb");
  for (const std::filesystem::path& where : {folder / "nowhere", folder}) {
    try {
      WordNet::open(where);
      FAIL() << "no error for " << where;
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("wordnet-base"), std::string::npos) << message;
      EXPECT_NE(message.find(where == folder ? "data.verb" : "nowhere"), std::string::npos) << message;
    }
  }
}

}  // namespace

// A copy of the real database whose files are changed in place while it is open: a lookup gives an answer
// or an error that says the database is damaged, never a crash; a FIFO put in a file's place is refused at
// once, not waited on; put back, the database answers again.
TEST(WordNetChangedInPlace, IsAnErrorNeverACrashOrAWait) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("wordnet-changed-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::copy(WordNet::kDefaultFolder, folder, std::filesystem::copy_options::recursive);
  const std::unique_ptr<WordNet> wordNet = WordNet::open(folder);
  const std::vector<std::string> words = {"zebra", "house", "water", "yacht", "tree", "walk"};
  for (const std::string& word : words) ASSERT_TRUE(wordNet->define(word)) << word;

  const auto expectDamagedOrAnswered = [&](const std::string& what) {
    for (const std::string& word : words) {
      try {
        wordNet->define(word);
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << what << ": " << e.what();
      }
    }
  };
  const std::filesystem::path data = folder / "data.noun";
  const auto size = std::filesystem::file_size(data);
  std::filesystem::resize_file(data, size / 10);
  expectDamagedOrAnswered("data.noun cut short");
  std::filesystem::resize_file(data, 0);
  expectDamagedOrAnswered("data.noun emptied");
  std::filesystem::copy_file(std::filesystem::path(WordNet::kDefaultFolder) / "data.noun", data,
                             std::filesystem::copy_options::overwrite_existing);
  for (const std::string& word : words) EXPECT_TRUE(wordNet->define(word)) << word;

  std::filesystem::remove(folder / "adv.exc");
  ASSERT_EQ(::mkfifo((folder / "adv.exc").c_str(), 0600), 0);
  expectDamagedOrAnswered("a FIFO for adv.exc");
  try {
    WordNet::open(folder);
    ADD_FAILURE() << "a FIFO was opened";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("adv.exc is not a regular file"), std::string::npos) << e.what();
  }
  std::filesystem::remove(folder / "adv.exc");
  std::filesystem::copy_file(std::filesystem::path(WordNet::kDefaultFolder) / "adv.exc", folder / "adv.exc");
  for (const std::string& word : words) EXPECT_TRUE(wordNet->define(word)) << word;
  std::filesystem::remove_all(folder);
}
