#include "platform/linux/desktop/atspi/AtspiAccessibleText.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/CancelToken.h"
#include "platform/Log.h"
#include "platform/linux/ThreadSerialQueue.h"
#include "platform/linux/desktop/atspi/AtspiHelperProtocol.h"

namespace platform {

using atspi_helper::readFrame;
using atspi_helper::writeFrame;

namespace {

// A completion that runs once: with the worker's answer, or with `expired` when the deadline comes first.
template <typename Completion, typename Value>
auto onceBefore(MainExecutor& executor, std::chrono::milliseconds deadline, Completion completion,
                Value expired) {
  struct State {
    Completion completion;
    bool done = false;
  };
  auto state = std::make_shared<State>(State{std::move(completion)});
  executor.postAfter(deadline, [state, expired] {
    if (std::exchange(state->done, true)) return;
    log(LogLevel::info, "AtspiAccessibleText: the application did not answer in time");
    state->completion(expired);
  });
  return [state](Value value) {
    if (std::exchange(state->done, true)) return;
    state->completion(std::move(value));
  };
}

}  // namespace

// The program's side: the helper process and the thread that talks to it.
struct AtspiAccessibleText::Worker {
  Worker(std::string helper, std::chrono::milliseconds deadline)
      : helper(std::move(helper)), deadline(deadline) {}
  ~Worker() {
    alive.cancel();
    queue.sync([this] { stop(); });
  }

  const std::string helper;
  const std::chrono::milliseconds deadline;
  ThreadSerialQueue queue{"atspi"};
  CancelToken alive;
  // Worker thread only.
  pid_t pid = -1;
  int socket = -1;

  bool spawn() {
    if (pid > 0) return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Made before the fork: the child may only make async-signal-safe calls.
    std::string path = helper;
    char* const argv[] = {path.data(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      // Only async-signal-safe calls until exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(ends[1], STDIN_FILENO);
      ::dup2(ends[1], STDOUT_FILENO);
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    ::close(ends[1]);
    if (child < 0) {
      ::close(ends[0]);
      return false;
    }
    pid = child;
    socket = ends[0];
    return true;
  }

  void stop() {
    if (pid <= 0) return;
    ::close(socket);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  // One request and its answer; a helper that does not answer in time is ended (the next request starts
  // another): an application that hangs must not hold the next capture.
  std::optional<std::pair<char, std::string>> ask(char kind, const std::string& payload) {
    if (!spawn()) return std::nullopt;
    auto answer = writeFrame(socket, kind, payload)
                      ? readFrame(socket, std::chrono::steady_clock::now() + deadline)
                      : std::nullopt;
    if (!answer) {
      log(LogLevel::info, "AtspiAccessibleText: the accessibility bus helper did not answer; ended");
      stop();
    }
    return answer;
  }
  // The next frame of the same answer.
  std::optional<std::pair<char, std::string>> next() {
    if (pid <= 0) return std::nullopt;
    auto answer = readFrame(socket, std::chrono::steady_clock::now() + deadline);
    if (!answer) {
      log(LogLevel::info, "AtspiAccessibleText: the accessibility bus helper did not answer; ended");
      stop();
    }
    return answer;
  }
};

AtspiAccessibleText::AtspiAccessibleText(MainExecutor& executor, std::string helper,
                                         std::chrono::milliseconds deadline)
    : executor_(executor),
      deadline_(deadline),
      worker_(std::make_shared<Worker>(helper, deadline)),
      focusWorker_(std::make_shared<Worker>(std::move(helper), deadline)) {}

AtspiAccessibleText::~AtspiAccessibleText() = default;

void AtspiAccessibleText::readFocusedSelection(ReadCompletion completion) {
  // Known again once this read answers: until then, whatever the last one found may be another's.
  focused_->reset();
  auto finish = onceBefore(executor_, deadline_, std::move(completion), std::optional<std::string>());
  Worker* worker = worker_.get();
  worker->queue.async([worker, finish, &executor = executor_, alive = worker->alive, focused = focused_] {
    auto answer = worker->ask('R', "");
    // First the focused application, then the text.
    std::optional<FocusedApplication> application;
    if (answer && answer->first == 'A') {
      if (!answer->second.empty()) {
        const auto newline = answer->second.find('\n');
        const std::string role = newline == std::string::npos ? "" : answer->second.substr(newline + 1);
        application =
            FocusedApplication{answer->second.substr(0, newline), role == "terminal", role == "text"};
      }
      answer = worker->next();
    }
    std::optional<std::string> text;
    if (answer && answer->first == 'T') text = answer->second;
    if (alive.isCancelled()) return;
    executor.post([finish, text = std::move(text), application = std::move(application), alive, focused] {
      if (alive.isCancelled()) return;
      *focused = application;
      finish(text);
    });
  });
}

void AtspiAccessibleText::replaceReadSelection(std::string text, ReplaceCompletion completion) {
  auto finish = onceBefore(executor_, deadline_, std::move(completion), false);
  Worker* worker = worker_.get();
  worker->queue.async([worker, finish, text = std::move(text), &executor = executor_, alive = worker->alive] {
    const auto answer = worker->ask('W', text);
    const bool replaced = answer && answer->first == 'Y';
    if (alive.isCancelled()) return;
    executor.post([finish, replaced, alive] {
      if (!alive.isCancelled()) finish(replaced);
    });
  });
}

void AtspiAccessibleText::readMenuBarFocus(std::function<void(MenuBarFocus)> completion) {
  auto finish = onceBefore(executor_, deadline_, std::move(completion), MenuBarFocus::unknown);
  Worker* worker = focusWorker_.get();
  worker->queue.async([worker, finish, &executor = executor_, alive = worker->alive] {
    const auto answer = worker->ask('M', "");
    const MenuBarFocus focus = !answer || answer->first == 'U' ? MenuBarFocus::unknown
                               : answer->first == 'Y'          ? MenuBarFocus::menu
                                                               : MenuBarFocus::elsewhere;
    if (alive.isCancelled()) return;
    executor.post([finish, focus, alive] {
      if (!alive.isCancelled()) finish(focus);
    });
  });
}

}  // namespace platform
