// The backend under attack, as the real process meets it: a thousand slow or silent connections, requests
// that hang on a language model that never answers, and the secrets it is given, looked for where other
// processes could read them.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/backend/RunningBackend.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::ProgramSide;
using quorvelle::test::RunningBackend;
using quorvelle::test::ScopedEnvironment;
using quorvelle::test::ScriptedReply;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "attack-test-token-5d1e8c0b";

// Where a client connects: the backend's Unix socket, or its TCP port.
struct Endpoint {
  std::string socket;  // empty over TCP
  std::uint16_t port = 0;
};

// A connected socket (blocking connects are never made: a full backlog would hold the test up), or -1.
int connectTo(const Endpoint& endpoint) {
  const bool local = !endpoint.socket.empty();
  const int fd = ::socket(local ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int result = 0;
  if (local) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.socket.c_str(), sizeof(address.sun_path) - 1);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  if (result != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `text` on the connection and reads one whole answer (headers and a Content-Length body) within
// `limit`: its status, or nothing.
std::optional<int> exchange(int fd, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) <= 0) return std::nullopt;
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (errno != EAGAIN)
      return std::nullopt;
  }
  std::string reply;
  while (true) {
    const auto end = reply.find("\r\n\r\n");
    if (end != std::string::npos && reply.starts_with("HTTP/1.1 ")) {
      std::size_t length = 0;
      if (const auto at = reply.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(reply.substr(at + 16));
      if (reply.size() >= end + 4 + length) return std::stoi(reply.substr(9, 3));
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left()) <= 0) return std::nullopt;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return std::nullopt;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

// The same on a new connection.
std::optional<int> ask(const Endpoint& endpoint, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(4)) {
  const auto deadline = Clock::now() + limit;
  int fd = -1;
  while ((fd = connectTo(endpoint)) < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fd < 0) return std::nullopt;
  const auto status =
      exchange(fd, text, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  ::close(fd);
  return status;
}

std::string get(const std::string& path, bool keepAlive = false) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + std::string(kToken) +
         (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n";
}

// Keeps `count` connections open to the endpoint for as long as it lives: half send the start of a
// request a byte a second, half send nothing; a connection the backend closes is opened again.
class SlowClients {
 public:
  SlowClients(Endpoint endpoint, std::size_t count) : endpoint_(std::move(endpoint)), slots_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (auto& slot : slots_)
      if (slot.fd >= 0) ::close(slot.fd);
  }
  // How many are open now.
  std::size_t open() const { return open_; }

 private:
  struct Slot {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point next;
  };
  void run() {
    static const std::string start = "GET /lookup/house HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
    while (!stop_) {
      std::size_t open = 0;
      const auto now = Clock::now();
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.fd >= 0) {
          char byte;
          const ssize_t n = ::recv(slot.fd, &byte, 1, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS)) {
            ::close(slot.fd);
            slot.fd = -1;
          }
        }
        if (slot.fd < 0) {
          slot = Slot{connectTo(endpoint_), 0, now};
          if (slot.fd < 0) continue;
        }
        ++open;
        if (i % 2 == 0 && now >= slot.next) {
          const char byte = slot.sent < start.size() ? start[slot.sent] : 'x';
          if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++slot.sent;
          slot.next = now + std::chrono::seconds(1);
        }
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Endpoint endpoint_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void raiseFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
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
  raiseFileLimit();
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
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (attack.open() < 1000 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(attack.open(), 1000u) << "of the slow connections, only these could be opened";
    // Through the first deadline and past it: every try answered within a few seconds.
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(ask(endpoint, get("/there-is-nothing-here")), 404) << "try " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_GE(attack.open(), 900u);
  }
}

// A language model that never answers holds up refines only: lookups, single words and the status are
// answered meanwhile, on kept-alive connections (whichever server thread holds them) and on new ones.
TEST(BackendUnderAttackTest, LookupsAreAnsweredWhileRefinesHang) {
  LoopbackHttpServer model([](const quorvelle::test::RecordedRequest&) {
    ScriptedReply reply;
    reply.action = ScriptedReply::Action::hang;
    return reply;
  });
  const ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", model.baseURL() + "/v1"},
                                      {"QUORVELLE_BACKEND_CHAT_MODEL", "qwen2.5:7b"}};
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

  for (std::size_t i = 0; i < keptAlive.size(); ++i)
    EXPECT_EQ(exchange(keptAlive[i], get("/lookup/water", true), std::chrono::seconds(3)), 200) << i;
  EXPECT_EQ(ask(endpoint, get("/status?target=es")), 200);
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

// The processes of `parent` (an Apertium pipeline's stages).
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      found.push_back(std::stoi(name));
  }
  return found;
}

// Whether the process may be dumped (and read by the user's other processes): the kernel gives the
// /proc files of a process that may not to root.
bool dumpable(pid_t pid) {
  struct stat info = {};
  return ::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &info) == 0 && info.st_uid != 0;
}

std::string fileOf(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The chat model's key (given in the environment) and the TCP token (in the environment, or on the
// command line) reach none of Apertium's stages and are wiped from the backend's own environment and
// command line; the backend may not be dumped, nor read by the user's other processes. Run as root, the
// backend runs as nobody, whose /proc files tell whether it may be.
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

    const auto stages = childrenOf(backend.pid());
    ASSERT_GE(stages.size(), 8u);
    for (const pid_t stage : stages) {
      const std::string stageEnvironment = fileOf(stage, "environ");
      EXPECT_NE(stageEnvironment.find("LC_CTYPE="), std::string::npos) << stage;
      EXPECT_EQ(stageEnvironment.find(chatKey), std::string::npos) << stage;
      EXPECT_EQ(stageEnvironment.find(kToken), std::string::npos) << stage;
      EXPECT_TRUE(dumpable(stage)) << stage;
    }
    EXPECT_NE(fileOf(backend.pid(), "cmdline").find("--listen"), std::string::npos);
    EXPECT_EQ(fileOf(backend.pid(), "cmdline").find(kToken), std::string::npos);
    if (::geteuid() == 0) {  // only root reads it now
      const std::string own = fileOf(backend.pid(), "environ");
      EXPECT_NE(own.find("QUORVELLE_BACKEND_CHAT_MODEL"), std::string::npos);
      EXPECT_EQ(own.find(chatKey), std::string::npos);
      EXPECT_EQ(own.find(kToken), std::string::npos);
    }
    EXPECT_FALSE(dumpable(backend.pid()));
  }
  fs::remove_all(folder);
}

}  // namespace
