// The program's command line: what each option means, and that --help, --version and a wrong option are
// answered by the real executable without starting a copy (no lock taken, no display opened).
#include "program/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle {
namespace {

using Action = CommandLine::Action;

struct ParseCase {
  const char* name;
  std::vector<std::string_view> arguments;
  Action action;
  const char* error = "";  // a part of the message, for Action::error
};

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, GivesTheAction) {
  const ParseCase& c = GetParam();
  const CommandLine line = CommandLine::parse(c.arguments);
  EXPECT_EQ(line.action, c.action);
  EXPECT_NE(line.error.find(c.error), std::string::npos) << line.error;
  EXPECT_EQ(line.error.empty(), c.action != Action::error);
}

const ParseCase kParseCases[] = {
    {"nothing_starts", {}, Action::start},
    {"translate", {"--translate"}, Action::translate},
    {"refine", {"--refine"}, Action::refine},
    {"translate_twice_is_translate", {"--translate", "--translate"}, Action::translate},
    {"help", {"--help"}, Action::help},
    {"short_help", {"-h"}, Action::help},
    {"version", {"--version"}, Action::version},
    {"help_wins_over_version", {"--version", "--help"}, Action::help},
    {"help_wins_over_a_request", {"--translate", "--help"}, Action::help},
    {"both_requests", {"--translate", "--refine"}, Action::error, "cannot be given together"},
    {"login", {"--login"}, Action::login},
    {"login_with_a_request", {"--login", "--translate"}, Action::error, "--login cannot be given with"},
    {"help_wins_over_login", {"--login", "--help"}, Action::help},
    {"unknown_option", {"--bogus"}, Action::error, "unknown option \"--bogus\""},
    {"unknown_after_a_good_one", {"--translate", "-x"}, Action::error, "unknown option \"-x\""},
    {"option_with_a_value", {"--translate=now"}, Action::error, "unknown option"},
    {"unknown_wins_over_help", {"--help", "--bogus"}, Action::error, "unknown option"},
    {"an_argument", {"hello"}, Action::error, "unexpected argument \"hello\""},
};
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineParse, testing::ValuesIn(kParseCases), test::NamedCase());

struct RunCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* out;  // a part of standard output ("" when it must be empty)
  const char* err;  // a part of standard error ("" when it must be empty)
};

class CommandLineRun : public testing::TestWithParam<RunCase> {};

// Run with a display named (one that does not exist, so that a start would fail loudly) and a runtime
// folder of the test's own: an answer on the command line leaves no lock or socket there and says
// nothing of a display.
TEST_P(CommandLineRun, AnswersWithoutStarting) {
  const RunCase& c = GetParam();
  const test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  std::vector<std::string> argv{QUORVELLE_BINARY_DIR "/program/quorvelle"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  const auto run =
      test::runProgram(argv, runtime, {{"DISPLAY", ":4242"}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
  EXPECT_EQ(run.status, c.status) << run.err;
  if (*c.out == '\0') {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  }
  if (*c.err == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::filesystem::exists(runtime / "quorvelle")) << "a copy started";
}

const RunCase kRunCases[] = {
    {"help", {"--help"}, 0, "Usage: quorvelle [--translate | --refine | --help | --version]", ""},
    {"help_names_the_commands", {"-h"}, 0, "--translate  translate the text selected", ""},
    // Refining works with a key or with a model of the user's own.
    {"help_says_what_refines",
     {"--help"},
     0,
     "(with Gemini and your key, or a\n               language model of your own",
     ""},
    {"version", {"--version"}, 0, "quorvelle " QUORVELLE_TEST_VERSION "\n", ""},
    {"unknown_option", {"--bogus"}, CommandLine::kUsageError, "", "quorvelle: unknown option \"--bogus\""},
    {"qt_options_are_not_taken",
     {"-platform", "xcb"},
     CommandLine::kUsageError,
     "",
     "Try 'quorvelle --help'"},
};
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineRun, testing::ValuesIn(kRunCases), test::NamedCase());

// Without the options, the same run would start a copy: it takes the lock, then finds no display.
TEST(CommandLineRunStart, AStartWithoutOptionsTakesTheLockAndNeedsTheDisplay) {
  const test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  const auto run = test::runProgram({QUORVELLE_BINARY_DIR "/program/quorvelle", "--translate"}, runtime,
                                    {{"DISPLAY", ":4242"}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no X11 display"), std::string::npos) << run.err;
  EXPECT_TRUE(std::filesystem::exists(runtime / "quorvelle" / "instance-x4242.lock"));
  // A build names its clone's script for a virtual display.
  EXPECT_NE(run.err.find(QUORVELLE_SOURCE_DIR "/scripts/run.sh --xvfb"), std::string::npos) << run.err;

  // An installed copy (the same program outside a build folder) has no clone: it names what Debian has.
  const test::TempDir prefix;
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::copy_file(QUORVELLE_BINARY_DIR "/program/quorvelle", prefix / "bin/quorvelle");
  const auto installed =
      test::runProgram({(prefix / "bin/quorvelle").string()}, runtime,
                       {{"DISPLAY", ":4243"}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
  EXPECT_EQ(installed.status, 1);
  EXPECT_NE(installed.err.find("no X11 display"), std::string::npos) << installed.err;
  EXPECT_EQ(installed.err.find("scripts/run.sh"), std::string::npos) << installed.err;
  EXPECT_NE(installed.err.find("xvfb-run -a quorvelle (package xvfb)"), std::string::npos) << installed.err;
}

// An X server that takes the connection and never answers (a Wayland desktop's XWayland that has not finished
// starting) keeps the program waiting, as a slow one must: it says so on standard error meanwhile, and once
// the server drops the connection it says that there is no display and ends.
TEST(CommandLineRunStart, AnXServerThatNeverAnswersIsNamedWhileTheProgramWaitsForIt) {
  // The server's socket in the abstract namespace, where libxcb looks first, at a display number free there.
  int listener = -1;
  int number = 4300;
  for (; number < 4400 && listener < 0; ++number) {
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0) {
      ::close(listener);
      listener = -1;
    }
  }
  ASSERT_GE(listener, 0) << "no display number free for the silent server";
  const std::string display = ":" + std::to_string(number - 1);
  const test::TempDir runtime;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
  test::ProgramRun run;
  std::thread program([&] {
    run = test::runProgram({QUORVELLE_BINARY_DIR "/program/quorvelle"}, runtime,
                           {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime.path().string()}});
  });
  int connection = -1;
  EXPECT_TRUE(test::waitUntil([&] { return (connection = ::accept(listener, nullptr, nullptr)) >= 0; },
                              "the program connects to the silent X server"));
  const auto said = [&] {
    std::ifstream err(runtime / "err.txt");
    return std::string(std::istreambuf_iterator<char>(err), {}).find("has not answered") != std::string::npos;
  };
  EXPECT_TRUE(test::waitUntil(said, "the program says that it waits for the X server"));
  if (connection >= 0) ::close(connection);
  ::close(listener);
  program.join();
  EXPECT_NE(run.err.find("quorvelle: the X server of display " + display +
                         " took the connection and has not answered for 5 s"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("no X11 display"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
}

}  // namespace
}  // namespace quorvelle
