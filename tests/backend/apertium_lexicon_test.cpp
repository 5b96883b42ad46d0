// An Apertium pair's analyser, bilingual dictionary and generator read for single words: Debian's
// apertium-spa-ita, its lt-proc processes kept running (the generator's from the first word that needs it),
// started again after one died or stopped answering.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/common/Config.h"
#include "backend/dict/ApertiumLexicon.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"
#include "tests/support/ProcFiles.h"

namespace {

using namespace quorvelle::backend;
using namespace std::chrono_literals;

using Translations = std::vector<ApertiumLexicon::Translation>;

bool gives(const Translations& found, const std::string& lemma, char partOfSpeech) {
  return std::any_of(found.begin(), found.end(), [&](const ApertiumLexicon::Translation& t) {
    return t.lemma == lemma && t.partOfSpeech == partOfSpeech;
  });
}

bool givesLemma(const Translations& found, const std::string& lemma) {
  return std::any_of(found.begin(), found.end(),
                     [&](const ApertiumLexicon::Translation& t) { return t.lemma == lemma; });
}

// The lexicon's processes, each held: one it lists again once held has not been collected meanwhile, so
// the one held is its own and no process that got its id since. (One ended meanwhile is left out.)
std::vector<quorvelle::test::HeldProcess> held(ApertiumLexicon& lexicon) {
  std::vector<quorvelle::test::HeldProcess> out;
  for (const pid_t pid : lexicon.processes()) {
    quorvelle::test::HeldProcess process(pid);
    const auto still = lexicon.processes();
    if (process && std::find(still.begin(), still.end(), pid) != still.end())
      out.push_back(std::move(process));
  }
  return out;
}

// Each word's translations, with the readings of its own lemma only: "casa" the noun, not a form of
// "casar" (to marry); nothing for a word the pair lacks or one the stream format cannot carry.
TEST(ApertiumLexicon, TranslatesEachLemmaByItsOwnReadings) {
  ApertiumLexicon lexicon(kDefaultApertiumModes, "spa-ita");
  ASSERT_TRUE(lexicon.installed());
  EXPECT_TRUE(lexicon.processes().empty());
  const std::vector<std::string> words = {"comer", "caliente", "casa", "xqzvw", "a^b$c", "", "camisa"};
  const auto found = lexicon.translate(words);
  ASSERT_EQ(found.size(), words.size());
  EXPECT_TRUE(gives(found[0], "mangiare", 'v'));
  EXPECT_TRUE(gives(found[1], "caldo", 'a'));
  EXPECT_FALSE(givesLemma(found[1], "riscaldare"));  // "calentar" (to heat) in the present
  EXPECT_TRUE(gives(found[2], "casa", 'n'));
  EXPECT_FALSE(givesLemma(found[2], "sposare"));  // "casar"
  EXPECT_TRUE(found[3].empty());
  EXPECT_TRUE(found[4].empty());
  EXPECT_TRUE(found[5].empty());
  EXPECT_TRUE(gives(found[6], "camicia", 'n'));

  // A feminine noun the analyser gives by its masculine lemma ("reina": "rey", female) is the target's
  // feminine noun, never the masculine one ("re", the king).
  const std::vector<std::string> feminine = {"reina", "princesa", "duquesa", "leona", "esposa"};
  const std::vector<std::string> expected = {"regina", "principessa", "duchessa", "leonessa", "sposa"};
  const std::vector<std::string> masculine = {"re", "principe", "duca", "leone", "sposo"};
  const auto females = lexicon.translate(feminine);
  ASSERT_EQ(females.size(), feminine.size());
  for (std::size_t i = 0; i < feminine.size(); ++i) {
    SCOPED_TRACE(feminine[i]);
    EXPECT_TRUE(gives(females[i], expected[i], 'n'));
    EXPECT_FALSE(givesLemma(females[i], masculine[i]));
  }
  EXPECT_TRUE(gives(lexicon.translate({"rey"}).front(), "re", 'n'));

  // A word used in the plural, which the analyser gives by its singular's lemma only ("noticias":
  // "noticia"), is the target's plural; a noun it gives by another spelling ("vídeo": "video") is that noun;
  // a verb's form is still no lemma ("comes", of "comer").
  const auto others = lexicon.translate({"noticias", "vacaciones", "vídeo", "comes"});
  EXPECT_TRUE(gives(others[0], "notizie", 'n'));
  EXPECT_TRUE(gives(others[1], "vacanze", 'n'));
  EXPECT_TRUE(gives(others[2], "video", 'n'));
  EXPECT_TRUE(others[3].empty());

  // The processes have a character type and nothing else of the backend's environment.
  const auto processes = lexicon.processes();
  ASSERT_EQ(processes.size(), 3u);
  for (const pid_t pid : processes) {
    EXPECT_EQ(quorvelle::test::procFile(pid, "environ"), std::string("LC_CTYPE=C.UTF-8") + '\0') << pid;
  }
}

// A process that was killed is started again with the next request; one that stopped answering costs that
// request (within the bound), never the next one.
TEST(ApertiumLexicon, StartsAgainAfterAProcessDiedOrStoppedAnswering) {
  ApertiumLexicon lexicon(kDefaultApertiumModes, "spa-ita", 1s);
  ASSERT_TRUE(gives(lexicon.translate({"comer"}).front(), "mangiare", 'v'));
  EXPECT_EQ(lexicon.processes().size(), 2u);  // no word needed the generator
  ASSERT_TRUE(gives(lexicon.translate({"reina"}).front(), "regina", 'n'));
  // The bilingual dictionary's process with a word, the generator's with a word that needs it.
  struct Case {
    std::size_t process;
    const char* word;
    const char* translation;
  };
  for (const Case& c : {Case{1, "comer", "mangiare"}, Case{2, "reina", "regina"}}) {
    for (const int signal : {SIGKILL, SIGSTOP}) {
      SCOPED_TRACE(std::string(c.word) + " " + std::to_string(signal));
      const auto before = lexicon.processes();
      ASSERT_EQ(before.size(), 3u);
      const auto processes = held(lexicon);
      ASSERT_EQ(processes.size(), 3u);
      const quorvelle::test::HeldProcess& victim = processes[c.process];
      ASSERT_TRUE(victim.signal(signal));
      if (signal == SIGSTOP) {
        ASSERT_TRUE(quorvelle::test::waitUntil([&] { return victim.state() == 'T'; }, "the process stopped"));
      }
      const auto started = std::chrono::steady_clock::now();
      const auto during = lexicon.translate({c.word});
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
      // (A dead process is found with the request, which new ones answer; a stopped one is not.)
      EXPECT_EQ(gives(during.front(), c.translation, 'n') || gives(during.front(), c.translation, 'v'),
                signal == SIGKILL);
      // (With a word for the generator, so that all three run again.)
      EXPECT_TRUE(givesLemma(lexicon.translate({c.word, "reina"}).front(), c.translation));
      const auto after = lexicon.processes();
      ASSERT_EQ(after.size(), 3u);
      EXPECT_NE(after, before);
      // The stopped one was ended and collected, not left behind.
      EXPECT_TRUE(victim.collected());
    }
  }
}

// Left without requests for the idle time, the processes are ended (and reaped); the next request starts
// them again.
TEST(ApertiumLexicon, EndsItsProcessesLeftIdle) {
  ApertiumLexicon lexicon(kDefaultApertiumModes, "spa-ita", 2s, 1s);
  ASSERT_TRUE(gives(lexicon.translate({"comer"}).front(), "mangiare", 'v'));
  // (On a busy machine they may be ended already.)
  const auto before = held(lexicon);
  EXPECT_TRUE(
      quorvelle::test::waitUntil([&] { return lexicon.processes().empty(); }, "the processes ended", 30s));
  for (const auto& process : before) EXPECT_TRUE(process.collected()) << process.pid() << " is left behind";
  EXPECT_TRUE(gives(lexicon.translate({"comer"}).front(), "mangiare", 'v'));
  EXPECT_EQ(lexicon.processes().size(), 2u);
}

// A pair that is not installed (no mode file, or one that names no dictionaries) starts nothing.
TEST(ApertiumLexicon, APairNotInstalledGivesNothingAndStartsNothing) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvelle-lexicon-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "spa-ita.mode") << "lt-proc -a 'missing.automorf.bin' | apertium-tagger -g x.prob\n";
  for (const auto& modes : {folder, folder / "none"}) {
    ApertiumLexicon lexicon(modes, "spa-ita");
    EXPECT_FALSE(lexicon.installed());
    const auto found = lexicon.translate({"comer"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.front().empty());
    EXPECT_TRUE(lexicon.processes().empty());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
