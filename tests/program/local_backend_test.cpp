// The program's local backend after a fault: the real quorvelle-backend as the program starts it, reached
// through the program's transport and client, killed with SIGKILL, and a backend that cannot start.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/AppSettings.h"
#include "app/BackendAddress.h"
#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "app/LookupClient.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/UnixSocketHttpClient.h"
#include "program/LocalBackend.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"
#include "tests/support/LookupClientParts.h"
#include "tests/support/ThreadNames.h"
#include "tests/support/WaitingExecutor.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using quorvelle::LocalBackend;
using quorvelle::LocalBackendTransport;
using quorvelle::LookupClient;
namespace fs = std::filesystem;

// A private folder for the socket, and the program's side of the backend: its transport and client.
struct Program : quorvelle::test::LookupClientParts {
  Program() {
    fs::remove_all(folder);
    fs::create_directories(folder / "run");
    ::chmod(folder.c_str(), 0700);
    ::chmod((folder / "run").c_str(), 0700);
  }
  ~Program() { fs::remove_all(folder); }

  quorvelle::LookupResult<quorvelle::TranslationResult> translate(const LookupClient& client,
                                                                  const std::string& text) {
    std::optional<quorvelle::LookupResult<quorvelle::TranslationResult>> result;
    client.translate(text, "es", {}, [&](auto r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }, std::chrono::seconds(40)));
    return result.value_or(quorvelle::LookupError::server("no completion"));
  }
  LookupClient client(const std::string& unreachable) {
    return LookupClient(transport(), executor, geminiKey, platform::unixSocketURL(socket),
                        quorvelle::AppSettings::defaultRefinePrompt(), std::chrono::seconds(30), {},
                        unreachable);
  }
  LocalBackendTransport& transport() { return *transport_; }
  void start(const fs::path& executable, const LocalBackend::FirstRequests& first = {}) {
    backend = LocalBackend::ensureRunning(executable, socket, first);
    transport_.emplace(localHttp, *backend);
  }
  LookupClient client(const std::string& base, const std::string& unreachable) {
    return LookupClient(transport(), executor, geminiKey, base, quorvelle::AppSettings::defaultRefinePrompt(),
                        std::chrono::seconds(30), {}, unreachable);
  }

  fs::path folder =
      fs::temp_directory_path() / ("quorvelle-local-backend-test-" + std::to_string(::getpid()));
  std::string socket = (folder / "run" / "backend.sock").string();
  std::unique_ptr<LocalBackend> backend;
  // The program asks its own backend over plain sockets.
  platform::UnixSocketHttpClient localHttp;

 private:
  std::optional<LocalBackendTransport> transport_;
};

// Killed with SIGKILL, the backend is reaped at once (no zombie), its socket file goes, and the next
// translation starts a new one and is answered; so again after a second kill.
TEST(LocalBackendTest, ATranslationAfterTheBackendIsKilledStartsItAgain) {
  Program program;
  program.start(QUORVELLE_BACKEND_EXE);
  ASSERT_TRUE(program.backend->started());
  const auto client = program.client("not answering");
  ASSERT_TRUE(program.translate(client, "house").ok());

  for (const char* word : {"dog", "cat"}) {
    SCOPED_TRACE(word);
    const pid_t killed = program.backend->pid();
    ASSERT_GT(killed, 0);
    // Held: once reaped, its id may soon be another process's.
    const quorvelle::test::HeldProcess backend(killed);
    ASSERT_TRUE(backend.signal(SIGKILL));
    EXPECT_TRUE(
        quorvelle::test::waitUntil([&] { return backend.collected(); }, "the killed backend is reaped"));
    EXPECT_TRUE(quorvelle::test::waitUntil([&] { return !fs::exists(program.socket); },
                                           "its socket file is removed"));
    const auto translated = program.translate(client, word);
    ASSERT_TRUE(translated.ok()) << translated.error().errorDescription();
    EXPECT_FALSE(translated.value().translated.empty());
    EXPECT_NE(program.backend->pid(), killed);
    EXPECT_TRUE(program.backend->started());
  }
}

// The backend is told the target and the accent of the settings, so that it opens them before the first
// request; a value from the settings that the backend would refuse at its start is left out, and the
// backend starts and answers all the same.
TEST(LocalBackendTest, TheBackendIsToldWhatTheFirstRequestsWillNameAndStartsWhateverTheSettingsSay) {
  struct Case {
    const char* name;
    LocalBackend::FirstRequests first;
    std::string arguments;  // after the socket, as /proc/PID/cmdline has them
  };
  for (const Case& c : {
           Case{"both", {.target = "es", .accent = "us"}, std::string("--target\0es\0--accent\0us\0", 24)},
           Case{"an accent the backend does not know",
                {.target = "es", .accent = "gb"},
                std::string("--target\0es\0", 12)},
           Case{"no code", {.target = "--check", .accent = ""}, ""},
       }) {
    SCOPED_TRACE(c.name);
    Program program;
    program.start(QUORVELLE_BACKEND_EXE, c.first);
    ASSERT_TRUE(program.backend->started());
    const auto client = program.client("not answering");
    const auto translated = program.translate(client, "house");
    EXPECT_TRUE(translated.ok()) << translated.error().errorDescription();
    std::ifstream in("/proc/" + std::to_string(program.backend->pid()) + "/cmdline");
    const std::string line{std::istreambuf_iterator<char>(in), {}};
    const std::string socket = program.socket + std::string(1, '\0');
    ASSERT_NE(line.find(socket), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find(socket) + socket.size()), c.arguments);
  }
}

// A backend that ends as soon as it starts is started again a few times in a row, not for ever; the
// request that finds it so says that the service is not answering.
TEST(LocalBackendTest, ABackendThatKeepsEndingIsStartedALimitedNumberOfTimes) {
  Program program;
  const fs::path runs = program.folder / "runs";
  const fs::path executable = program.folder / "quorvelle-backend";
  std::ofstream(executable) << "#!/bin/sh\necho run >> '" << runs.string() << "'\nexit 1\n";
  fs::permissions(executable, fs::perms::owner_all);
  program.start(executable);
  const auto client = program.client("Quorvelle's translation service on this computer is not answering.");
  const auto runCount = [&] {
    std::ifstream in(runs);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };

  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto failed = program.translate(client, "house");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().errorDescription(),
              "Quorvelle's translation service on this computer is not answering.");
  }
  EXPECT_TRUE(quorvelle::test::waitUntil([&] { return !program.backend->started(); }, "the last run ends"));
  EXPECT_EQ(runCount(), 1 + LocalBackend::kRestartsInARow);
}

// A backend given up on (it ended at each of its starts) is started again by a request after a pause, and
// answers once what kept it from starting is mended; within the pause no request starts it.
TEST(LocalBackendTest, ABackendGivenUpOnIsTriedAgainAfterAPause) {
  Program program;
  const fs::path runs = program.folder / "runs";
  const fs::path broken = program.folder / "broken";
  const fs::path executable = program.folder / "quorvelle-backend";
  std::ofstream(executable) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n"
                            << "if [ -e '" << broken.string() << "' ]; then exit 1; fi\n"
                            << "exec '" << QUORVELLE_BACKEND_EXE << "' \"$@\"\n";
  fs::permissions(executable, fs::perms::owner_all);
  std::ofstream(broken) << "a dictionary package half removed\n";
  program.start(executable);
  program.backend->setFirstRetryPause(std::chrono::seconds(3));
  const auto client = program.client("not answering");
  const auto runCount = [&] {
    std::ifstream in(runs);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  };
  ASSERT_FALSE(program.translate(client, "house").ok());
  EXPECT_TRUE(quorvelle::test::waitUntil([&] { return !program.backend->started(); }, "the last run ends"));
  ASSERT_EQ(runCount(), 1 + LocalBackend::kRestartsInARow);
  // Within the pause: given up on, not started.
  ASSERT_FALSE(program.translate(client, "house").ok());
  EXPECT_EQ(runCount(), 1 + LocalBackend::kRestartsInARow);

  // Mended: a request after the pause starts it, and is answered.
  fs::remove(broken);
  EXPECT_TRUE(quorvelle::test::waitUntil([&] { return program.translate(client, "house").ok(); },
                                         "a request after the pause is answered"));
  EXPECT_EQ(runCount(), 2 + LocalBackend::kRestartsInARow);
}

// A connection closed without an answer: a translation (which may be asked again without harm) is sent
// once more and answered; a refine (which may be a billed call) is not, and says the service is not
// answering. The backend here answers on its socket; the replies come from a stand-in.
TEST(LocalBackendTest, ARequestThatMayBeRepeatedIsSentAgainAfterAConnectionClosedUnanswered) {
  Program program;
  quorvelle::test::LoopbackHttpServer server(quorvelle::test::LoopbackHttpServer::UnixSocket{program.socket});
  program.start({});
  EXPECT_FALSE(program.backend->started());
  const auto client = program.client("not answering");

  quorvelle::test::ScriptedReply drop;
  drop.action = quorvelle::test::ScriptedReply::Action::drop;
  server.enqueue(drop);
  server.enqueue(quorvelle::test::ScriptedReply::json(R"({"success":true,"data":{"translated":"casa"}})"));
  const auto translated = program.translate(client, "house");
  ASSERT_TRUE(translated.ok()) << translated.error().errorDescription();
  EXPECT_EQ(translated.value().translated, "casa");
  EXPECT_EQ(server.requests().size(), 2u);

  server.enqueue(drop);
  std::optional<quorvelle::LookupResult<quorvelle::RefineResult>> refined;
  client.refine("i has wrote it", "Fix it.", "English", {}, [&](auto r) { refined.emplace(std::move(r)); });
  ASSERT_TRUE(program.executor.runUntil([&] { return refined.has_value(); }));
  ASSERT_FALSE(refined->ok());
  EXPECT_EQ(refined->error().errorDescription(), "not answering");
  EXPECT_EQ(server.requests().size(), 3u);
}

// The program readies its transport a moment after start-up: that must reach the client beneath, whose
// worker then starts, or the first popup's requests wait for it. Words are then looked up in the real
// backend without opening libcurl, whose libraries and TLS set-up only online services need.
TEST(LocalBackendTest, ReadyingTheTransportReadiesTheClientBeneathAndLookupsNeverOpenLibcurl) {
  const auto libcurlMapped = [] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      if (line.find("libcurl") != std::string::npos) return true;
    }
    return false;
  };
  Program program;
  program.start(QUORVELLE_BACKEND_EXE);
  program.transport().prepare();
  EXPECT_TRUE(quorvelle::test::waitUntil(
      [&] {
        return quorvelle::test::threadNames("quorvelle-local") == std::vector<std::string>{"quorvelle-local"};
      },
      "the client's worker running"));
  const auto client = program.client("not answering");
  const auto translated = program.translate(client, "house");
  ASSERT_TRUE(translated.ok()) << translated.error().errorDescription();
  EXPECT_FALSE(translated.value().translated.empty());
  EXPECT_FALSE(libcurlMapped());
}

}  // namespace
