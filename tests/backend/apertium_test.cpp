// Apertium's pairs as the backend keeps them: the real pipelines of Debian's apertium-eng-spa, their mode
// files, and text through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backend/apertium/Apertium.h"
#include "backend/apertium/ApertiumStream.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"

namespace {

using namespace quorvelle::backend;
namespace fs = std::filesystem;

// What the apertium command gives for `text`, without unknown-word marks, its outer blanks trimmed.
std::string reference(const std::string& text, const std::string& pair) {
  const fs::path file = fs::temp_directory_path() / ("quorvelle-apertium-" + std::to_string(::getpid()));
  std::ofstream(file) << text;
  FILE* pipe = ::popen(("apertium -u " + pair + " " + file.string()).c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    out.append(buffer, n);
  if (pipe != nullptr) ::pclose(pipe);
  fs::remove(file);
  const auto first = out.find_first_not_of(" \n");
  const auto last = out.find_last_not_of(" \n");
  return first == std::string::npos ? "" : out.substr(first, last - first + 1);
}

TEST(ApertiumModeTest, ReadsThePipelineOfAModeFile) {
  std::ifstream file("/usr/share/apertium/modes/eng-spa.mode");
  ASSERT_TRUE(file) << "apertium-eng-spa is not installed";
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto stages = parseApertiumMode(text);
  ASSERT_TRUE(stages);
  ASSERT_GE(stages->size(), 8u);
  EXPECT_EQ(stages->front().front(), "lt-proc");
  for (const auto& stage : *stages) {
    SCOPED_TRACE(stage.front());
    EXPECT_NE(std::find(stage.begin(), stage.end(), "-z"), stage.end());
    for (const auto& word : stage) {
      EXPECT_EQ(word.find('$'), std::string::npos);
      EXPECT_EQ(word.find('\''), std::string::npos);
    }
  }
  // The generator leaves unknown words unmarked.
  const auto& generator = (*stages)[stages->size() - 2];
  EXPECT_NE(std::find(generator.begin(), generator.end(), "-n"), generator.end());

  struct Case {
    const char* mode;
    std::vector<std::vector<std::string>> stages;  // empty: refused
  };
  const Case cases[] = {
      {"lt-proc 'a b.bin' | apertium-tagger -g $2 \"c.prob\" | lt-proc $1 d.bin\n",
       {{"lt-proc", "-z", "a b.bin"},
        {"apertium-tagger", "-z", "-g", "c.prob"},
        {"lt-proc", "-z", "-n", "d.bin"}}},
      {"cg-proc -z 'x|y.bin'", {{"cg-proc", "-z", "x|y.bin"}}},
      {"lt-proc 'a.bin", {}},
      {"lt-proc a.bin > /tmp/out", {}},
      {"lt-proc a.bin | | lt-proc b.bin", {}},
      {"lt-proc $(rm -rf x)", {}},
      {"lt-proc $HOME/a.bin", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto parsed = parseApertiumMode(c.mode);
    if (c.stages.empty()) {
      EXPECT_FALSE(parsed);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(*parsed, c.stages);
    }
  }
}

TEST(ApertiumStreamTest, FormatsTextForTheStreamAndBack) {
  struct Case {
    std::string text;
    const char* stream;
  };
  const Case cases[] = {
      {"Hello.", "Hello..[]"},
      {"a [b] ^c$ @d /e <f> {g} \\h", "a \\[b\\] \\^c\\$ \\@d \\/e \\<f\\> \\{g\\} \\\\h.[]"},
      {"one\ntwo", "one[\n]two.[]"},
      {"one  \n\n two", "one.[][  \n\n ]two.[]"},
      {std::string("nul\x01 and\0 bell", 14), "nul and bell.[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(apertiumDeformat(c.text), c.stream);
  }
  // What comes back: escapes undone, the added full stops gone, the stages' double and outer spaces gone.
  EXPECT_EQ(apertiumReformat("  Hola  mundo..[]"), "Hola mundo.");
  EXPECT_EQ(apertiumReformat("uno[\n]dos.[][  \n\n ]tres.[]"), "uno\ndos  \n\n tres");
  EXPECT_EQ(apertiumReformat("a \\[b\\] \\^c\\$ \\@d \\/e.[]"), "a [b] ^c$ @d /e");
  EXPECT_EQ(apertiumReformat(".[]"), "");
}

// Real pipelines: answers framed one per request, whatever the text holds, from several threads at once on
// one pair and on two.
TEST(ApertiumPipelineTest, AnswersEachRequestWithItsOwnTranslation) {
  Apertium apertium({});
  ASSERT_TRUE(apertium.serves("en", "es") && apertium.serves("es", "en"))
      << "apertium-eng-spa is not installed";
  EXPECT_FALSE(apertium.serves("en", "de"));
  EXPECT_TRUE(apertium.processes("en", "es").empty());  // nothing runs before the first request

  const auto first =
      apertium.translate("The weather is nice today, so we are going to the park.", "en", "es");
  ASSERT_TRUE(first.ok) << first.failure;
  EXPECT_EQ(first.text, "El tiempo es bueno hoy, así que estamos yendo al parque.");
  const auto pids = apertium.processes("en", "es");
  EXPECT_GE(pids.size(), 8u);
  // Each stage holds its input, its output, /dev/null for errors and its own data files: nothing of this
  // process's.
  const int held = ::open("/dev/null", O_RDONLY);  // open without close-on-exec, as a library might
  const auto other = apertium.translate("I have two dogs.", "es", "en");
  ASSERT_TRUE(other.ok) << other.failure;
  for (const pid_t pid : apertium.processes("es", "en")) {
    std::vector<std::string> fds;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      const std::string target = fs::read_symlink(fd.path()).string();
      if (!target.starts_with("/usr/share/apertium/")) fds.push_back(fd.path().filename().string());
    }
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << pid;
  }
  ::close(held);

  // Reserved characters, line breaks and paragraphs come back where they were, as the apertium command
  // gives them.
  const std::string text = "The [red] house <b> a/b\n\nThe dog\nand the cat";
  const auto marked = apertium.translate(text, "en", "es");
  ASSERT_TRUE(marked.ok) << marked.failure;
  EXPECT_EQ(marked.text, reference(text, "eng-spa"));
  EXPECT_TRUE(marked.text.ends_with(" <b> un/b\n\nEl perro\ny el gato")) << marked.text;

  const char* english[] = {"My brother lives in a small house.", "The cat is black.", "I have two dogs.",
                           "She reads a book every week."};
  const char* spanish[] = {"Mi hermano vive en una casa pequeña.", "El gato es negro.", "Tengo dos perros.",
                           "Ella lee un libro cada semana."};
  std::vector<std::string> intoSpanish(4), intoEnglish(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        const auto a = apertium.translate(english[i], "en", "es");
        const auto b = apertium.translate(spanish[i], "es", "en");
        if (round == 0 || intoSpanish[i] == a.text)
          intoSpanish[i] = a.ok ? a.text : "failed: " + a.failure;
        else
          intoSpanish[i] = "changed: " + a.text;
        if (round == 0 || intoEnglish[i] == b.text)
          intoEnglish[i] = b.ok ? b.text : "failed: " + b.failure;
        else
          intoEnglish[i] = "changed: " + b.text;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(intoSpanish[i], reference(english[i], "eng-spa"));
    EXPECT_EQ(intoEnglish[i], reference(spanish[i], "spa-eng"));
    EXPECT_FALSE(intoSpanish[i].starts_with("failed") || intoSpanish[i].starts_with("changed"))
        << intoSpanish[i];
    EXPECT_FALSE(intoEnglish[i].starts_with("failed") || intoEnglish[i].starts_with("changed"))
        << intoEnglish[i];
  }
  // Still the same pipeline: kept, not started per request.
  EXPECT_EQ(apertium.processes("en", "es"), pids);
}

// A pipeline left without requests for the idle time is ended, its processes reaped; one in use is kept;
// the next request starts it again.
TEST(ApertiumPipelineTest, EndsAPipelineLeftIdle) {
  Apertium apertium({"/usr/share/apertium/modes", std::chrono::seconds(10), std::chrono::milliseconds(600)});
  ASSERT_TRUE(apertium.serves("en", "es")) << "apertium-eng-spa is not installed";
  ASSERT_TRUE(apertium.translate("The cat is black.", "en", "es").ok);
  const auto pids = apertium.processes("en", "es");
  ASSERT_FALSE(pids.empty());
  // In use (a request every 200 ms, for twice the idle time): kept.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(apertium.translate("The dog is white.", "en", "es").ok);
  }
  EXPECT_EQ(apertium.processes("en", "es"), pids);
  // Held while the pipeline still lists them (not collected yet): the ones looked at below are its own.
  std::vector<quorvelle::test::HeldProcess> stages;
  for (const pid_t pid : pids) stages.emplace_back(pid);
  const bool held = apertium.processes("en", "es") == pids;

  EXPECT_TRUE(quorvelle::test::waitUntil([&] { return apertium.processes("en", "es").empty(); },
                                         "the idle pipeline ended", std::chrono::seconds(30)));
  // (Unless it ended before they were held, on a busy machine.)
  if (held) {
    for (const auto& stage : stages) EXPECT_TRUE(stage.collected()) << stage.pid() << " is left behind";
  }

  const auto again = apertium.translate("The cat is black.", "en", "es");
  ASSERT_TRUE(again.ok) << again.failure;
  EXPECT_EQ(again.text, "El gato es negro.");
  EXPECT_FALSE(apertium.processes("en", "es").empty());
}

TEST(ApertiumPipelineTest, WithoutPairsSaysSoAndStartsNothing) {
  const fs::path empty = fs::temp_directory_path() / ("quorvelle-nomodes-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  std::ofstream(empty / "eng-spa.mode") << "lt-proc 'unclosed";
  std::ofstream(empty / "README") << "not a mode";
  Apertium broken({empty, std::chrono::seconds(5)});
  ASSERT_EQ(broken.pairs().size(), 1u);
  const auto outcome = broken.translate("The cat is black.", "en", "es");
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.failure.ends_with("is not a pipeline this backend can run.")) << outcome.failure;
  EXPECT_TRUE(broken.processes("en", "es").empty());

  Apertium none({empty / "missing", std::chrono::seconds(5)});
  EXPECT_TRUE(none.pairs().empty());
  EXPECT_FALSE(none.translate("The cat is black.", "en", "es").ok);
  fs::remove_all(empty);
}

}  // namespace
