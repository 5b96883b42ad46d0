#include "backend/apertium/Apertium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "backend/apertium/ApertiumStream.h"
#include "backend/common/Languages.h"
#include "backend/common/Spawn.h"

extern char** environ;

namespace quorvelle::backend {
namespace {

using Clock = std::chrono::steady_clock;

// How long a new pipeline may take for its first answer beyond the bound: each stage loads its data then.
constexpr std::chrono::milliseconds kStartAllowance{15'000};
constexpr std::size_t kBytesPerExtraSecond = 2000;

// This process's environment with a UTF-8 character type, as the apertium wrapper sets it for its stages.
std::vector<std::string> stageEnvironment() {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with("LC_ALL=") || variable.starts_with("LC_CTYPE=")) continue;
    out.emplace_back(variable);
  }
  out.emplace_back("LC_CTYPE=C.UTF-8");
  return out;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string apertiumLanguageCode(const std::string& name) {
  // Apertium names languages by ISO 639-3 (older pairs by 639-1); the program by 639-1.
  const Language* language = findLanguage(name);
  return language != nullptr && language->code.size() == 2 ? std::string(language->code) : std::string();
}

// One pair's running processes and the pipes at both ends.
class Apertium::Pipeline {
 public:
  Pipeline(Pair pair, std::filesystem::path modeFile)
      : pair_(std::move(pair)), modeFile_(std::move(modeFile)) {}
  ~Pipeline() { stop(); }

  Outcome translate(const std::string& text, std::chrono::milliseconds bound) {
    const std::lock_guard lock(mutex_);
    struct Used {
      Clock::time_point& at;
      ~Used() { at = Clock::now(); }
    } used{lastUse_};
    const std::string framed = apertiumDeformat(text) + '\0';
    const auto allowed = bound + std::chrono::seconds(text.size() / kBytesPerExtraSecond);
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool fresh = false;
      if (!running() || anyStageEnded()) {
        stop();
        if (auto problem = start()) return failed(*problem);
        fresh = true;
      }
      std::string answer;
      const auto result = exchange(framed, answer, allowed + (fresh ? kStartAllowance : Clock::duration{}));
      if (result == Result::answered) return Outcome::success(apertiumReformat(answer));
      stop();
      if (result == Result::hung) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(allowed).count();
        return failed("Apertium gave no answer from " + languageNameOf(pair_.source) + " into " +
                      languageNameOf(pair_.target) + " within " + std::to_string(seconds) +
                      " seconds and was stopped; it starts again with the next request.");
      }
      // Died: once more, with a new pipeline.
    }
    return failed("Apertium stopped while translating from " + languageNameOf(pair_.source) + " into " +
                  languageNameOf(pair_.target) + "; it starts again with the next request.");
  }

  std::vector<pid_t> processes() {
    const std::lock_guard lock(mutex_);
    return pids_;
  }

  // Ends the pipeline if it runs and had no request since `before`; one busy with a request is left.
  void endIfIdleSince(Clock::time_point before) {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !pids_.empty() && lastUse_ < before) stop();
  }

 private:
  enum class Result { answered, died, hung };

  static Outcome failed(std::string sentence) { return Outcome::refusal(502, std::move(sentence)); }

  bool running() const { return !pids_.empty() && in_ >= 0 && out_ >= 0; }

  // Reaps the stages that have ended, so that stop() never signals an id the system may have reused.
  bool anyStageEnded() {
    const auto ended = std::remove_if(pids_.begin(), pids_.end(), [](pid_t pid) {
      int status = 0;
      return ::waitpid(pid, &status, WNOHANG) != 0;
    });
    const bool any = ended != pids_.end();
    pids_.erase(ended, pids_.end());
    return any;
  }

  // Starts every stage; a sentence saying what failed, or nothing.
  std::optional<std::string> start() {
    std::stringstream text;
    {
      std::ifstream file(modeFile_);
      text << file.rdbuf();
      if (!file) return "Apertium's mode file " + modeFile_.string() + " cannot be read.";
    }
    const auto stages = parseApertiumMode(text.str());
    if (!stages)
      return "Apertium's mode file " + modeFile_.string() + " is not a pipeline this backend can run.";

    // The ends this process holds are sockets, so that writing to a pipeline that has died fails with
    // EPIPE (MSG_NOSIGNAL) whatever this process does with SIGPIPE; the stages are joined by pipes.
    const std::vector<std::string> environment = stageEnvironment();
    int first[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first) != 0) {
      return "Apertium cannot be started: " + std::string(std::strerror(errno)) + ".";
    }
    in_ = first[0];
    ::shutdown(in_, SHUT_RD);
    int upstream = first[1];
    for (std::size_t i = 0; i < stages->size(); ++i) {
      const ApertiumStage& stage = (*stages)[i];
      int next[2];
      const bool last = i + 1 == stages->size();
      if ((last ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, next) : ::pipe2(next, O_CLOEXEC)) !=
          0) {
        closeFd(upstream);
        stop();
        return "Apertium cannot be started: " + std::string(std::strerror(errno)) + ".";
      }
      SpawnRequest request;
      request.program = stage.front();
      request.searchPath = true;
      request.arguments = stage;
      request.environment = environment;
      request.input = upstream;
      request.output = next[1];
      request.quiet = true;
      // One process group for the pipeline.
      request.processGroup = pids_.empty() ? 0 : pids_.front();
      const Spawned spawned = spawnChild(request);
      closeFd(upstream);
      ::close(next[1]);
      upstream = next[0];
      if (spawned.error != 0) {
        closeFd(upstream);
        stop();
        return "Apertium's program " + stage.front() + " cannot be started (" + std::strerror(spawned.error) +
               "): install the package apertium.";
      }
      pids_.push_back(spawned.pid);
    }
    out_ = upstream;
    ::shutdown(out_, SHUT_WR);
    ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    return std::nullopt;
  }

  // Ends every stage and waits for it.
  void stop() {
    closeFd(in_);
    closeFd(out_);
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pids_.clear();
  }

  // Writes the request and reads its answer up to the NUL, both at once (a long text's answer may fill
  // the pipe before the request is all written).
  Result exchange(const std::string& request, std::string& answer, Clock::duration allowed) {
    const auto deadline = Clock::now() + allowed;
    std::size_t written = 0;
    char buffer[16384];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Result::hung;
      pollfd fds[2] = {{out_, POLLIN, 0}, {in_, POLLOUT, 0}};
      const nfds_t count = written < request.size() ? 2 : 1;
      const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left, 60'000)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Result::died;
      }
      if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP)) != 0) return Result::died;
      if (count == 2 && (fds[1].revents & POLLOUT) != 0) {
        const ssize_t n = ::send(in_, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return Result::died;
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n == 0) return Result::died;
        if (n < 0) {
          if (errno == EAGAIN || errno == EINTR) continue;
          return Result::died;
        }
        const std::string_view got(buffer, static_cast<std::size_t>(n));
        const auto end = got.find('\0');
        answer.append(got.substr(0, end));
        if (end != std::string_view::npos) {
          // A real answer ends in the request's own closing mark, which every stage passes on; stages
          // whose input has ended flush NULs with nothing before them.
          const auto last = answer.find_last_not_of(" \t\r\n");
          return last != std::string::npos && std::string_view(answer).substr(0, last + 1).ends_with("[]")
                     ? Result::answered
                     : Result::died;
        }
      }
    }
  }

  Pair pair_;
  std::filesystem::path modeFile_;
  std::mutex mutex_;
  std::vector<pid_t> pids_;
  Clock::time_point lastUse_;  // when the last request ended
  int in_ = -1;
  int out_ = -1;
};

Apertium::Apertium(Options options) : options_(std::move(options)) {
  std::error_code error;
  std::vector<Pair> found;
  for (const auto& entry : std::filesystem::directory_iterator(options_.modes, error)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".mode")) continue;
    const std::string mode = file.substr(0, file.size() - 5);
    const auto dash = mode.find('-');
    if (dash == std::string::npos || mode.find('-', dash + 1) != std::string::npos) continue;
    const std::string source = apertiumLanguageCode(mode.substr(0, dash));
    const std::string target = apertiumLanguageCode(mode.substr(dash + 1));
    if (source.empty() || target.empty()) continue;
    found.push_back({source, target, mode});
  }
  std::sort(found.begin(), found.end(), [](const Pair& a, const Pair& b) { return a.mode < b.mode; });
  // One mode per direction (an older pair may be installed beside a newer one under the other names).
  for (auto& pair : found) {
    if (!serves(pair.source, pair.target)) pairs_.push_back(std::move(pair));
  }
  if (!pairs_.empty()) idleThread_ = std::jthread([this](std::stop_token stop) { endIdlePipelines(stop); });
}

Apertium::~Apertium() {
  if (idleThread_.joinable()) {
    idleThread_.request_stop();
    idleWake_.notify_all();
    idleThread_.join();
  }
}

void Apertium::endIdlePipelines(std::stop_token stop) {
  const auto every = std::max<std::chrono::milliseconds>(options_.idle / 4, std::chrono::milliseconds(50));
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    idleWake_.wait_for(lock, stop, every, [] { return false; });
    if (stop.stop_requested()) break;
    const auto before = Clock::now() - options_.idle;
    for (auto& [mode, pipeline] : pipelines_) pipeline->endIfIdleSince(before);
  }
}

bool Apertium::serves(const std::string& source, const std::string& target) const {
  return std::any_of(pairs_.begin(), pairs_.end(),
                     [&](const Pair& pair) { return pair.source == source && pair.target == target; });
}

Apertium::Pipeline* Apertium::pipeline(const Pair& pair) {
  const std::lock_guard lock(mutex_);
  auto& slot = pipelines_[pair.mode];
  if (!slot) slot = std::make_unique<Pipeline>(pair, options_.modes / (pair.mode + ".mode"));
  return slot.get();
}

Outcome Apertium::translate(const std::string& text, const std::string& source, const std::string& target) {
  for (const auto& pair : pairs_) {
    if (pair.source == source && pair.target == target)
      return pipeline(pair)->translate(text, options_.bound);
  }
  return Outcome::refusal(502, "Apertium has no pair from " + languageNameOf(source) + " into " +
                                   languageNameOf(target) + " here.");
}

std::vector<pid_t> Apertium::processes(const std::string& source, const std::string& target) {
  for (const auto& pair : pairs_) {
    if (pair.source == source && pair.target == target) return pipeline(pair)->processes();
  }
  return {};
}

}  // namespace quorvelle::backend
