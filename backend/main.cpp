// quorvelle-backend: Quorvelle's local backend. It answers the program's requests on a Unix socket that
// only its user can reach, from engines installed on this machine; `quorvelle-backend --help` says how to
// set it up.
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "backend/common/Config.h"
#include "backend/common/Languages.h"
#include "backend/common/Text.h"
#include "backend/english/Speech.h"
#include "backend/service/HttpServer.h"
#include "backend/service/Service.h"

namespace {

using namespace quorvelle::backend;

// How long after it listens the backend opens its engines: after the start-up of the program that started
// it (its tray icon up), before the user's first hot key.
constexpr auto kOpenEnginesAfter = std::chrono::seconds(1);

int usageError(const std::string& message) {
  std::fprintf(stderr, "quorvelle-backend: %s\nTry quorvelle-backend --help.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The keys this process holds stay out of core dumps, and other processes of the user cannot read its
  // memory or environment.
  ::prctl(PR_SET_DUMPABLE, 0);
  // glibc gives each thread that allocates an arena of its own (up to eight a core), and an arena keeps
  // what its thread freed: after a storm of large requests on the server's dozen threads the backend held
  // hundreds of MiB it no longer used. Two arenas give back what is freed, and the threads seldom wait on
  // each other for them.
  ::mallopt(M_ARENA_MAX, 2);
  std::optional<std::string> socket;
  std::optional<std::string> listen;
  std::optional<std::string> token;
  // What the program that started the backend will ask for first, opened before it asks.
  Service::Expected expected;
  bool check = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(configHelp(), stdout);
      return 0;
    }
    if (arg == "--check") {
      check = true;
    } else if (arg == "--socket") {
      if (!(socket = value())) return usageError("--socket needs a path");
    } else if (arg == "--listen") {
      if (!(listen = value())) return usageError("--listen needs HOST:PORT");
    } else if (arg == "--token") {
      if (!(token = value())) return usageError("--token needs a value");
      // Wiped where /proc/PID/cmdline shows it (readable by every user).
      ::explicit_bzero(argv[i], std::strlen(argv[i]));
    } else if (arg == "--target") {
      // A code this backend does not know opens nothing: the program's settings may name a language that a
      // newer program knows, and the backend must start all the same.
      const auto code = value();
      if (!code) return usageError("--target needs a target language's code");
      expected.targets.push_back(*code);
    } else if (arg == "--accent") {
      const auto accent = value();
      expected.accent = accent ? quorvelle::shared::accentNamed(*accent) : std::nullopt;
      if (!expected.accent) return usageError("--accent needs uk or us");
    } else {
      return usageError("unknown option \"" + arg + "\"");
    }
  }

  try {
    Config config = Config::load(Config::defaultFile());
    if (socket) config.socket = *socket;
    if (listen) config.listen = *listen;
    if (token) config.token = *token;
    Config::takeSecretVariables();

    if (check) {
      Service service(config, "");
      for (const auto& language : targetLanguages())
        std::fputs(service.describeWordEngines(language.code).c_str(), stdout);
      std::fputs(service.describeOtherEngines().c_str(), stdout);
      return 0;
    }
    if (config.socket.empty()) {
      return usageError(
          "no socket: XDG_RUNTIME_DIR is not set; give one with --socket PATH or QUORVELLE_BACKEND_SOCKET");
    }
    if (!config.listen.empty() && config.token.size() < 16) {
      return usageError(
          "listening over TCP needs a token of at least 16 characters (QUORVELLE_BACKEND_TOKEN)");
    }

    // Stops on SIGINT/SIGTERM/SIGHUP, waited for below; the server's threads never see them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // The program reaches the socket as "http+unix://" and its path, percent-encoded.
    const std::string base = "http+unix://" + percentEncode(config.socket.string());
    Service service(config, base);
    const auto handler = [&service](Request request) { return service.route(std::move(request)); };
    HttpServer local(bindPrivateUnixSocket(config.socket), handler);
    std::unique_ptr<HttpServer> shared;
    if (!config.listen.empty()) {
      // Over TCP the recordings' addresses still name the socket: the program on another machine plays
      // them through /audio, which takes the address as data.
      const int tcp = bindTcpSocket(config.listen);
      const std::string bound = boundTcpAddress(tcp);
      shared = std::make_unique<HttpServer>(tcp, handler, config.token);
      std::printf("quorvelle-backend: listening on %s too (TCP, with its token)\n", bound.c_str());
    }
    std::printf("quorvelle-backend: listening on %s\n", config.socket.c_str());
    std::fflush(stdout);
    // The engines open a moment later, on a thread of their own: the program that started the backend has
    // its tray up by then, and the first request does not wait for them (it waits on their lock when it
    // comes while they are opening, or opens them itself when it comes first). Ended and joined before the
    // service ends.
    std::jthread opening([&service, &expected](std::stop_token stop) {
      std::mutex mutex;
      std::unique_lock lock(mutex);
      std::condition_variable_any().wait_for(lock, stop, kOpenEnginesAfter, [] { return false; });
      if (!stop.stop_requested()) service.openEngines(expected);
    });
    int received = 0;
    sigwait(&stops, &received);
    ::unlink(config.socket.c_str());
    std::printf("quorvelle-backend: stopped (%s)\n", strsignal(received));
    std::fflush(stdout);
    // The servers and engines end in order below; requests still under way on slow threads (a refine
    // waits up to 55 s for its model) are not waited for past a few seconds.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      std::_Exit(0);
    }).detach();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvelle-backend: %s\n", error.what());
    return 1;
  }
  return 0;
}
