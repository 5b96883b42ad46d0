// The backend under attack, as the real process meets it: a thousand slow or silent connections, requests
// that hang on a language model that never answers, and the secrets it is given, looked for where other
// processes could read them.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/backend/RunningBackend.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"
#include "tests/support/ProcFiles.h"
#include "tests/support/RawHttpClient.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using quorvelle::test::ask;
using quorvelle::test::childrenOf;
using quorvelle::test::connectTo;
using quorvelle::test::Endpoint;
using quorvelle::test::exchange;
using quorvelle::test::HeldProcess;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::pipelineOf;
using quorvelle::test::procFile;
using quorvelle::test::ProgramSide;
using quorvelle::test::RunningBackend;
using quorvelle::test::ScopedEnvironment;
using quorvelle::test::ScriptedReply;
using quorvelle::test::SlowClients;
using quorvelle::test::waitUntil;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "attack-test-token-5d1e8c0b";

std::string get(const std::string& path, bool keepAlive = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + std::string(kToken) +
         (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n";
}

// The backend over both transports: its socket, and 127.0.0.1 with its token.
struct SharedBackend {
  SharedBackend() : environment{{"QUORVELLE_BACKEND_TOKEN", kToken}}, backend({"--listen", "127.0.0.1:0"}) {
    const std::string& output = backend.process().output();
    const std::string marker = "listening on 127.0.0.1:";
    const auto at = output.find(marker);
    if (at != std::string::npos)
      port = static_cast<std::uint16_t>(std::stoi(output.substr(at + marker.size())));
  }
  Endpoint unix() const { return {backend.socket(), 0}; }
  Endpoint tcp() const { return {{}, port}; }
  ScopedEnvironment environment;
  RunningBackend backend;
  std::uint16_t port = 0;
};

// A thousand connections that send a header byte a second, or nothing, keep no one else out: a normal
// client is answered on the socket and over TCP, again and again while they stay open. So too past the
// connections the backend holds, when each new one closes the one that has waited longest.
TEST(BackendUnderAttackTest, ANormalClientIsAnsweredWhileAThousandSlowConnectionsAreOpen) {
  quorvelle::test::raiseFileLimit();
  SharedBackend shared;
  ASSERT_TRUE(shared.backend.started()) << shared.backend.process().output();
  ASSERT_NE(shared.port, 0) << shared.backend.process().output();
  struct Case {
    const char* name;
    Endpoint endpoint;
    std::size_t count;
  };
  for (const auto& [name, endpoint, count] :
       {Case{"socket", shared.unix(), 1000}, Case{"TCP", shared.tcp(), 1000},
        Case{"socket, past the limit", shared.unix(), 3000}}) {
    SCOPED_TRACE(name);
    SlowClients attack(endpoint, count);
    attack.waitUntilOpen(1000, std::chrono::seconds(20));
    EXPECT_GE(attack.open(), 1000u) << "of the slow connections, only these could be opened";
    // Through the first deadline and past it: every try answered within a few seconds.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(ask(endpoint, get("/there-is-nothing-here"), std::chrono::seconds(4)), 404) << "try " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_GE(attack.open(), 900u);
  }
}

// A private settings folder (XDG_CONFIG_HOME), removed with the object.
struct SettingsFolder {
  SettingsFolder() {
    fs::remove_all(path);
    fs::create_directories(path / "quorvelle");
  }
  ~SettingsFolder() { fs::remove_all(path); }
  // Writes the backend's settings file, as the user's editor saves it.
  void write(const std::string& json) const { std::ofstream(path / "quorvelle" / "backend.json") << json; }
  fs::path path = fs::temp_directory_path() / ("quorvelle-attack-settings-" + std::to_string(::getpid()));
};

// A language model that never answers holds up refines only: lookups, single words and the status are
// answered meanwhile, on kept-alive connections (whichever server thread holds them) and on new ones, also
// when the settings file changed meanwhile (the first request that reads it again must not wait for the
// refines to end).
TEST(BackendUnderAttackTest, LookupsAreAnsweredWhileRefinesHang) {
  LoopbackHttpServer model([](const quorvelle::test::RecordedRequest&) {
    ScriptedReply reply;
    reply.action = ScriptedReply::Action::hang;
    return reply;
  });
  const SettingsFolder settings;
  const ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", model.baseURL() + "/v1"},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", "qwen2.5:7b"},
                                      {"XDG_CONFIG_HOME", settings.path.string()}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  const Endpoint endpoint{backend.socket(), 0};
  std::vector<int> keptAlive;
  for (int i = 0; i < 16; ++i) {
    keptAlive.push_back(connectTo(endpoint));
    ASSERT_EQ(exchange(keptAlive.back(), get("/lookup/house", true), std::chrono::seconds(10)), 200);
  }

  // As many refines as the backend lets go online at once, each on a connection of its own.
  const std::string body = R"({"text":"i has wrote it","language":"English"})";
  const std::string refine =
      "POST /refine HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<int> refines;
  for (int i = 0; i < 2; ++i) {
    refines.push_back(connectTo(endpoint));
    ASSERT_FALSE(exchange(refines.back(), refine, std::chrono::milliseconds(200)));
  }
  ASSERT_TRUE(model.waitForRequests(2)) << backend.process().output();

  settings.write(R"({"geminiSentences": false})");
  for (std::size_t i = 0; i < keptAlive.size(); ++i)
    EXPECT_EQ(exchange(keptAlive[i], get("/lookup/water", true), std::chrono::seconds(3)), 200) << i;
  EXPECT_EQ(ask(endpoint, get("/status?target=es"), std::chrono::seconds(4)), 200);
  ProgramSide program;
  const auto client = program.client(backend.base());
  const auto start = Clock::now();
  EXPECT_TRUE(program.translate(client, "dog", "es").ok());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // Asked to stop, the backend does not wait for the hung refines' model.
  backend.process().signal(SIGTERM);
  EXPECT_EQ(backend.process().wait(std::chrono::seconds(10)), 0);
  model.stop();
  for (const int fd : keptAlive) ::close(fd);
  for (const int fd : refines) ::close(fd);
}

// The UK voice's engine stopped (SIGSTOP) while UK lookups wait for it: a US lookup and a word translation
// asked after them are answered while it is still stopped, before its allowance runs out, as are the UK
// lookups themselves (without their IPA); once it runs again, UK lookups have their IPA again.
TEST(BackendUnderAttackTest, AStoppedSpeechEngineHoldsNoOtherRequest) {
  RunningBackend backend({"--accent", "uk"});
  ASSERT_TRUE(backend.started()) << backend.process().output();
  const Endpoint endpoint{backend.socket(), 0};
  const std::string body = R"({"text":"house","target":"es"})";
  const std::string translate =
      "POST /translate HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  ASSERT_EQ(ask(endpoint, get("/lookup/house?accent=uk"), std::chrono::seconds(20)), 200);
  ASSERT_EQ(ask(endpoint, get("/lookup/house?accent=us"), std::chrono::seconds(20)), 200);
  ASSERT_EQ(ask(endpoint, translate, std::chrono::seconds(20)), 200);
  // Held, so that the stop and the continue below reach this engine or nothing: once it has ended, its id
  // may be another test's process.
  HeldProcess uk;
  for (const pid_t child : childrenOf(backend.process().pid())) {
    HeldProcess engine = HeldProcess::childOf(backend.process().pid(), child);
    const std::string command = procFile(child, "cmdline");
    if (engine && command.find("quorvelle-espeak") != std::string::npos &&
        command.ends_with(std::string("uk") + '\0') && !engine.ended())
      uk = std::move(engine);
  }
  ASSERT_TRUE(uk) << "no UK engine among the backend's children";
  ASSERT_TRUE(uk.signal(SIGSTOP));
  ASSERT_TRUE(waitUntil([&] { return uk.state() == 'T'; }, "the UK engine stopped"));

  // More UK lookups than the backend has threads for quick requests, each on its own connection, all sent
  // before the other requests are.
  const char* words[] = {"water", "window", "river", "mountain", "garden", "yellow"};
  std::vector<int> connections;
  for (const char* word : words) {
    connections.push_back(connectTo(endpoint, true));
    ASSERT_GE(connections.back(), 0);
    const std::string request = get(std::string("/lookup/") + word + "?accent=uk");
    ASSERT_EQ(::send(connections.back(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  std::vector<std::thread> lookups;
  std::vector<std::optional<int>> said(connections.size());
  for (std::size_t i = 0; i < said.size(); ++i)
    lookups.emplace_back([&, i] { said[i] = exchange(connections[i], "", std::chrono::seconds(30)); });
  EXPECT_EQ(ask(endpoint, get("/lookup/table?accent=us"), std::chrono::seconds(30)), 200);
  EXPECT_EQ(ask(endpoint, translate, std::chrono::seconds(30)), 200);
  EXPECT_EQ(uk.state(), 'T') << "answered only once the stopped engine was ended";
  for (auto& lookup : lookups) lookup.join();
  for (const int fd : connections) ::close(fd);
  for (std::size_t i = 0; i < said.size(); ++i) EXPECT_EQ(said[i], 200) << words[i];
  EXPECT_EQ(uk.state(), 'T') << "the UK lookups were answered only once the stopped engine was ended";

  // Running again (or, past its allowance, started anew): UK lookups have their IPA again.
  uk.signal(SIGCONT);
  ProgramSide program;
  const auto client = program.client(backend.base());
  bool ipa = false;
  for (const auto until = Clock::now() + std::chrono::seconds(30); !ipa && Clock::now() < until;) {
    std::optional<quorvelle::LookupResult<quorvelle::DictionaryEntry>> entry;
    client.lookup("garden", "uk", {}, [&](auto r) { entry.emplace(std::move(r)); });
    ASSERT_TRUE(program.executor.runUntil([&] { return entry.has_value(); }));
    ASSERT_TRUE(entry->ok());
    ipa = entry->value().ipa.has_value() && !entry->value().ipa->empty();
    if (!ipa) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ipa);
}

// A key given in the environment, which the backend takes out of it at its start, is still sent after the
// settings file changed and was read again.
TEST(BackendSecretsTest, AKeyFromTheEnvironmentOutlivesAChangedSettingsFile) {
  const std::string chatKey = "sk-attack-test-chat-key-5a07d2";
  LoopbackHttpServer model([](const quorvelle::test::RecordedRequest&) {
    return ScriptedReply::json(
        R"({"id":"chatcmpl-1","object":"chat.completion","model":"qwen2.5:7b","choices":[{"index":0,)"
        R"("message":{"role":"assistant","content":"I have written it."},"finish_reason":"stop"}]})");
  });
  const SettingsFolder settings;
  const ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", model.baseURL() + "/v1"},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", "qwen2.5:7b"},
                                      {"QUORVELLE_BACKEND_CHAT_KEY", chatKey},
                                      {"XDG_CONFIG_HOME", settings.path.string()}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const auto client = program.client(backend.base());
  for (const char* when : {"at the start", "after the settings file changed"}) {
    SCOPED_TRACE(when);
    const auto refined = program.refine(client, std::string("i has wrote it ") + when, "Fix it.", "English");
    ASSERT_TRUE(refined.ok()) << refined.error().errorDescription();
    ASSERT_FALSE(model.requests().empty());
    EXPECT_EQ(model.requests().back().header("Authorization").value_or(""), "Bearer " + chatKey);
    settings.write(R"({"geminiSentences": false})");
  }
  EXPECT_EQ(model.requests().size(), 2u);
}

// Whether the process may be dumped (and read by the user's other processes): the kernel gives the
// /proc files of a process that may not to root.
bool dumpable(pid_t pid) {
  struct stat info = {};
  return ::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &info) == 0 && info.st_uid != 0;
}

// The chat model's key (given in the environment) and the TCP token (in the environment, or on the
// command line) reach none of the backend's children and are wiped from the backend's own environment and
// command line; each of Apertium's stages runs in a UTF-8 locale and may be read by the user (it holds no
// secret), and the Spanish-Italian pair's dictionary readers get that locale and nothing else; the backend
// may not be dumped, nor read by the user's other processes. Run as root, the backend runs as nobody, whose
// /proc files tell whether it may be. Which other children there are depends on the moment: the speech engine
// (its own small environment), a child between fork and exec (still the backend's wiped memory, not dumpable
// yet) or one that has just ended (nothing to read). Each must hold no secret, and none of them counts as a
// stage.
TEST(BackendSecretsTest, KeysReachNoChildAndTheBackendIsNotDumpable) {
  const std::string chatKey = "sk-attack-test-chat-key-93be1c";
  const ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", "http://127.0.0.1:9/v1"},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", "qwen2.5:7b"},
                                      {"QUORVELLE_BACKEND_CHAT_KEY", chatKey},
                                      {"XDG_CONFIG_HOME", "/nonexistent"}};
  const fs::path folder =
      fs::temp_directory_path() / ("quorvelle-secrets-test-" + std::to_string(::getpid()));
  for (const bool onCommandLine : {false, true}) {
    SCOPED_TRACE(onCommandLine ? "token on the command line" : "token in the environment");
    const ScopedEnvironment token{
        {"QUORVELLE_BACKEND_TOKEN", onCommandLine ? std::nullopt : std::optional<std::string>(kToken)}};
    fs::remove_all(folder);
    fs::create_directories(folder / "run");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "run").c_str(), 0700);
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown((folder / "run").c_str(), 65534, 65534), 0);
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const std::string socket = (folder / "run" / "backend.sock").string();
    argv.insert(argv.end(), {QUORVELLE_BACKEND_EXE, "--socket", socket, "--listen", "127.0.0.1:0"});
    if (onCommandLine) argv.insert(argv.end(), {"--token", kToken});
    quorvelle::test::ChildProcess backend(argv);
    ASSERT_TRUE(backend.waitForOutput("listening on " + socket)) << backend.output();
    ProgramSide program;
    const auto client = program.client(platform::unixSocketURL(socket));
    const auto sentence = program.translate(client, "The cat is black.", "es");
    ASSERT_TRUE(sentence.ok()) << sentence.error().errorDescription();
    // Words into Italian start the Spanish-Italian pair's dictionaries and its generator (three lt-proc
    // processes).
    for (const char* english : {"hot", "queen"}) {
      const auto word = program.translate(client, english, "it");
      ASSERT_TRUE(word.ok()) << word.error().errorDescription();
    }

    for (const pid_t child : childrenOf(backend.pid())) {
      for (const char* file : {"environ", "cmdline"}) {
        const std::string text = procFile(child, file);
        EXPECT_EQ(text.find(chatKey), std::string::npos) << child << " " << file;
        EXPECT_EQ(text.find(kToken), std::string::npos) << child << " " << file;
      }
    }
    const auto stages = pipelineOf(backend.pid(), "eng-spa");
    ASSERT_GE(stages.size(), 8u);
    for (const pid_t stage : stages) {
      EXPECT_NE(procFile(stage, "environ").find("LC_CTYPE="), std::string::npos) << stage;
      EXPECT_TRUE(dumpable(stage)) << stage;
    }
    const auto lexicon = pipelineOf(backend.pid(), "spa-ita");
    ASSERT_EQ(lexicon.size(), 3u);
    for (const pid_t process : lexicon) {
      EXPECT_EQ(procFile(process, "environ"), std::string("LC_CTYPE=C.UTF-8") + '\0') << process;
      EXPECT_TRUE(dumpable(process)) << process;
    }
    EXPECT_NE(procFile(backend.pid(), "cmdline").find("--listen"), std::string::npos);
    EXPECT_EQ(procFile(backend.pid(), "cmdline").find(kToken), std::string::npos);
    if (::geteuid() == 0) {  // only root reads it now
      const std::string own = procFile(backend.pid(), "environ");
      EXPECT_NE(own.find("QUORVELLE_BACKEND_CHAT_MODEL"), std::string::npos);
      EXPECT_EQ(own.find(chatKey), std::string::npos);
      EXPECT_EQ(own.find(kToken), std::string::npos);
    }
    EXPECT_FALSE(dumpable(backend.pid()));
  }
  fs::remove_all(folder);
}

}  // namespace
