#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"

namespace quorvelle {

// The local backend (quorvelle-backend) as the program starts it: when nothing answers on its socket
// yet, the program runs one as its child, which ends with it. One that already answers (started by
// scripts/run.sh, or by the user) is used as it is and left alone.
//
// A child that ends is reaped at once and its socket file removed; when a request then finds nothing
// answering, ensureAnswering() starts a new one, up to kRestartsInARow times without an answer between.
// Then it is given up on for a pause (kFirstRetryPause, doubled each time it is given up on again, up to
// kLongestRetryPause): the first request after the pause starts it once more, since what kept it from
// starting (a dictionary package reinstalled, a disk freed) may be mended by then.
class LocalBackend {
 public:
  static constexpr int kRestartsInARow = 3;
  static constexpr std::chrono::seconds kFirstRetryPause{30};
  static constexpr std::chrono::seconds kLongestRetryPause{15 * 60};
  // How long a backend just started may take before it answers.
  static constexpr std::chrono::seconds kStartTime{15};

  // What the program will ask its backend for first, as the settings name it at start: the backend opens
  // that target's dictionaries and that accent's voice once it listens, before the first request (the
  // others with their first use). A value the backend cannot take ("", or an accent shared/Accent.h does
  // not name) is not passed.
  struct FirstRequests {
    std::string target;
    std::string accent;
  };

  // Starts the backend at `executable` listening on `socket` unless something already answers there.
  static std::unique_ptr<LocalBackend> ensureRunning(const std::filesystem::path& executable,
                                                     const std::string& socket,
                                                     const FirstRequests& first = {});
  // Ends the child (SIGTERM, then SIGKILL after 2 s) and waits for it, so that a copy of the program that
  // takes over after this one finds the socket free.
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // Whether a child of this program runs now.
  bool started() const;
  // The running child's process id, or -1.
  pid_t pid() const;

  // True when a backend answers on the socket, after starting one when none does and the restarts in a
  // row allow it, and waiting (up to kStartTime) for the one started to answer. Blocks: never call it on
  // the UI thread.
  bool ensureAnswering();
  // A request got an answer: the restarts in a row count from none again, and the pause is the first.
  void answered();
  // The first pause after giving up (kFirstRetryPause unless set), for tests.
  void setFirstRetryPause(std::chrono::milliseconds pause);

  // True when a connection to the Unix socket at `socket` is accepted.
  static bool answers(const std::string& socket);
  // Where the backend is installed relative to the program: beside it, in the build tree's backend/
  // folder, or in ../libexec/quorvelle/; the first that exists.
  static std::filesystem::path findExecutable(const std::filesystem::path& programFolder);

 private:
  LocalBackend(std::filesystem::path executable, std::string socket, const FirstRequests& first);
  // Under mutex_: runs a new child and its reaper. False when it cannot.
  bool start();
  // Under mutex_: whether another start is allowed now (the restarts in a row, then the pause).
  bool mayRestart();
  void reap(pid_t child);

  const std::filesystem::path executable_;
  const std::string socket_;
  std::vector<std::string> arguments_;  // the child's command line
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  pid_t pid_ = -1;
  int restarts_ = 0;  // in a row, without an answer between
  std::chrono::milliseconds firstPause_ = kFirstRetryPause;
  std::chrono::milliseconds pause_ = kFirstRetryPause;            // the next pause after giving up
  std::optional<std::chrono::steady_clock::time_point> retryAt_;  // given up on until then
  bool ending_ = false;
  std::thread reaper_;
};

// The program's transport to its local backend: requests go through `http`; one that finds nothing
// answering on the socket waits for the backend to be started again (LocalBackend::ensureAnswering) and
// is sent once more, as is a request that may be repeated (GET, HEAD, a translation) whose connection was
// closed without an answer. What still fails comes back as `http` gave it.
class LocalBackendTransport final : public platform::HttpClient {
 public:
  LocalBackendTransport(platform::HttpClient& http, LocalBackend& backend);
  // Waits for the restart under way, if any.
  ~LocalBackendTransport() override;
  LocalBackendTransport(const LocalBackendTransport&) = delete;
  LocalBackendTransport& operator=(const LocalBackendTransport&) = delete;

  void send(platform::HttpRequest request, platform::Executor& executor,
            platform::HttpCompletion completion) override;
  // Readies `http`: the first popup's requests must not wait for it to open its library.
  void prepare() override;

 private:
  // What the completions of requests still under way reach after this object has gone.
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace quorvelle
