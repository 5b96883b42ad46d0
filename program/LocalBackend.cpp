#include "program/LocalBackend.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string_view>

#include "platform/Log.h"
#include "shared/Accent.h"

namespace quorvelle {

bool LocalBackend::answers(const std::string& socket) {
  sockaddr_un address{};
  if (socket.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

std::filesystem::path LocalBackend::findExecutable(const std::filesystem::path& programFolder) {
  for (const auto& candidate :
       {programFolder / "quorvelle-backend", programFolder / ".." / "backend" / "quorvelle-backend",
        programFolder / ".." / "libexec" / "quorvelle" / "quorvelle-backend"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  return {};
}

LocalBackend::LocalBackend(std::filesystem::path executable, std::string socket, const FirstRequests& first)
    : executable_(std::move(executable)), socket_(std::move(socket)) {
  arguments_ = {executable_.string(), "--socket", socket_};
  // A target code is letters, then letters and hyphens ("zh-CN"); anything else is not one the backend
  // knows (and one that began with a hyphen would read as an option).
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const bool code = !first.target.empty() && first.target.size() <= 16 &&
                    kLetters.find(first.target.front()) != std::string_view::npos &&
                    first.target.find_first_not_of(std::string(kLetters) + "-") == std::string::npos;
  if (code) arguments_.insert(arguments_.end(), {"--target", first.target});
  if (shared::accentNamed(first.accent)) arguments_.insert(arguments_.end(), {"--accent", first.accent});
}

std::unique_ptr<LocalBackend> LocalBackend::ensureRunning(const std::filesystem::path& executable,
                                                          const std::string& socket,
                                                          const FirstRequests& first) {
  std::unique_ptr<LocalBackend> backend(new LocalBackend(executable, socket, first));
  if (answers(socket)) return backend;
  if (executable.empty()) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: the local backend (quorvelle-backend) is not installed beside the program and "
                  "does not run on " +
                      socket);
    return backend;
  }
  const std::lock_guard lock(backend->mutex_);
  backend->start();
  return backend;
}

bool LocalBackend::start() {
  if (executable_.empty()) return false;
  if (reaper_.joinable()) reaper_.join();  // the last child's, which has ended
  const std::string program = executable_.string();
  // Made before the fork: the child of a program with threads allocates nothing.
  std::vector<char*> argv;
  for (const std::string& argument : arguments_) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: cannot start the local backend: " + std::string(std::strerror(errno)));
    return false;
  }
  if (child == 0) {
    // Ends with the program, even when the program is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  pid_ = child;
  reaper_ = std::thread([this, child] { reap(child); });
  platform::log(platform::LogLevel::info, "Quorvelle: started the local backend " + program);
  return true;
}

void LocalBackend::reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::lock_guard lock(mutex_);
  pid_ = -1;
  ended_.notify_all();
  if (ending_) return;
  platform::log(platform::LogLevel::error,
                "Quorvelle: the local backend ended (" +
                    (WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                                         : "exit status " + std::to_string(WEXITSTATUS(status))) +
                    ")");
  // Its socket stays behind unless another backend has taken the place.
  struct stat info = {};
  if (::lstat(socket_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && !answers(socket_)) {
    ::unlink(socket_.c_str());
  }
}

bool LocalBackend::started() const {
  const std::lock_guard lock(mutex_);
  return pid_ > 0;
}

pid_t LocalBackend::pid() const {
  const std::lock_guard lock(mutex_);
  return pid_;
}

void LocalBackend::answered() {
  const std::lock_guard lock(mutex_);
  restarts_ = 0;
  pause_ = firstPause_;
  retryAt_.reset();
}

void LocalBackend::setFirstRetryPause(std::chrono::milliseconds pause) {
  const std::lock_guard lock(mutex_);
  firstPause_ = pause_ = pause;
}

bool LocalBackend::mayRestart() {
  if (restarts_ < kRestartsInARow) return true;
  const auto now = std::chrono::steady_clock::now();
  if (!retryAt_) {
    // Just given up on: tried again after the pause.
    retryAt_ = now + pause_;
    platform::log(platform::LogLevel::error,
                  "Quorvelle: the local backend did not start " + std::to_string(kRestartsInARow) +
                      " times in a row; it is started again with a request in " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause_).count()) +
                      " s at the earliest");
    pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, kLongestRetryPause);
    return false;
  }
  if (now < *retryAt_) return false;
  // One more start; failing, it is given up on for a longer pause.
  retryAt_.reset();
  restarts_ = kRestartsInARow - 1;
  return true;
}

bool LocalBackend::ensureAnswering() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (pid_ <= 0) {
      if (answers(socket_)) return true;
      if (!mayRestart()) return false;
      ++restarts_;
      if (!start()) return false;
    }
    // The child is starting (or stalled): it answers, ends, or runs out of time.
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    while (pid_ > 0 && !answers(socket_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ended_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (pid_ > 0) return true;
  }
}

LocalBackend::~LocalBackend() {
  std::unique_lock lock(mutex_);
  ending_ = true;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!ended_.wait_for(lock, std::chrono::seconds(2), [&] { return pid_ <= 0; })) ::kill(pid_, SIGKILL);
  }
  lock.unlock();
  if (reaper_.joinable()) reaper_.join();
}

struct LocalBackendTransport::Shared {
  platform::HttpClient& http;
  LocalBackend& backend;
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool ending = false;                      // guarded by mutex

  // Sends the request; with `again`, a failure that the backend's restart may mend is tried once more.
  static void send(const std::shared_ptr<Shared>& shared, platform::HttpRequest request,
                   platform::Executor& executor, platform::HttpCompletion completion, bool again) {
    platform::HttpRequest copy;
    if (again) copy = request;
    shared->http.send(
        std::move(request), executor,
        [weak = std::weak_ptr<Shared>(shared), &executor, copy = std::move(copy), again,
         completion = std::move(completion)](platform::HttpResult result) mutable {
          const auto shared = weak.lock();
          if (!shared) return completion(std::move(result));
          if (result.status > 0) shared->backend.answered();
          if (!again || !worthAnother(copy, result)) return completion(std::move(result));
          std::unique_lock lock(shared->mutex);
          if (shared->ending) {
            lock.unlock();
            return completion(std::move(result));
          }
          shared->queue.emplace_back([weak, &executor, copy = std::move(copy), result = std::move(result),
                                      completion = std::move(completion)]() mutable {
            const auto shared = weak.lock();
            bool ending = true;
            if (shared) {
              const std::lock_guard lock(shared->mutex);
              ending = shared->ending;
            }
            if (ending || !shared->backend.ensureAnswering()) {
              executor.post([result = std::move(result), completion = std::move(completion)]() mutable {
                completion(std::move(result));
              });
              return;
            }
            Shared::send(shared, std::move(copy), executor, std::move(completion), false);
          });
          shared->work.notify_one();
        });
  }

  // A connection never made (nothing was sent), or one closed without an answer for a request that may
  // be repeated.
  static bool worthAnother(const platform::HttpRequest& request, const platform::HttpResult& result) {
    if (result.ok() || result.status > 0) return false;
    if (result.error->kind == platform::HttpErrorKind::cannotConnect) return true;
    if (result.error->kind != platform::HttpErrorKind::connectionLost) return false;
    return request.method == "GET" || request.method == "HEAD" || request.url.ends_with("/translate");
  }
};

LocalBackendTransport::LocalBackendTransport(platform::HttpClient& http, LocalBackend& backend)
    : shared_(std::shared_ptr<Shared>(new Shared{http, backend, {}, {}, {}, false})) {
  worker_ = std::thread([shared = shared_.get()] {
    std::unique_lock lock(shared->mutex);
    while (true) {
      shared->work.wait(lock, [&] { return shared->ending || !shared->queue.empty(); });
      if (shared->queue.empty()) return;
      auto job = std::move(shared->queue.front());
      shared->queue.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  });
}

LocalBackendTransport::~LocalBackendTransport() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
  }
  shared_->work.notify_all();
  worker_.join();
}

void LocalBackendTransport::send(platform::HttpRequest request, platform::Executor& executor,
                                 platform::HttpCompletion completion) {
  Shared::send(shared_, std::move(request), executor, std::move(completion), true);
}

void LocalBackendTransport::prepare() {
  shared_->http.prepare();
}

}  // namespace quorvelle
