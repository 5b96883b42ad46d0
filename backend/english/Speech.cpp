#include "backend/english/Speech.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/common/Spawn.h"
#include "backend/common/Text.h"
#include "backend/english/EspeakEngine.h"

namespace quorvelle::backend {
namespace {

// The text espeak-ng is given: valid UTF-8 within the size limit, control characters as spaces, trimmed.
// Nothing when no such text is left.
std::optional<std::string> speakable(std::string_view word) {
  if (word.size() > Speech::kMaxInputBytes || !isValidUtf8(word)) {
    return std::nullopt;
  }
  std::string text(word);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      c = ' ';
    }
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// ---- Dictionary-style IPA ----

constexpr std::u32string_view kVowels = U"aæɑɒɔəɜɪʊʌeiouɐɛᵻɚɝyøœɵɘɯɤɨʉ";
constexpr std::u32string_view kConsonants = U"bdfhjklmnprstvwzɡgŋʃʒθðçxʔɬʍɲʎɣβcɟqʁʀɫɾɹ";
constexpr char32_t kPrimary = U'ˈ';
constexpr char32_t kSecondary = U'ˌ';
constexpr char32_t kLong = U'ː';
constexpr char32_t kSyllabic = U'\u0329';  // combining vertical line below
constexpr char32_t kNasal = U'\u0303';     // combining tilde

// Consonant clusters that can begin an English syllable, as written after the rewrite below.
constexpr std::array<std::u32string_view, 50> kOnsets = {
    U"pl", U"pr", U"pj",  U"bl",  U"br",  U"bj",  U"tr",  U"tj",  U"tw",  U"dr",  U"dj", U"dw", U"kl",
    U"kr", U"kj", U"kw",  U"ɡl",  U"ɡr",  U"ɡj",  U"ɡw",  U"fl",  U"fr",  U"fj",  U"θr", U"θw", U"θj",
    U"vj", U"mj", U"nj",  U"hj",  U"sp",  U"st",  U"sk",  U"sm",  U"sn",  U"sl",  U"sw", U"sf", U"ʃr",
    U"tʃ", U"dʒ", U"spl", U"spr", U"spj", U"str", U"stj", U"skr", U"skw", U"skl", U"skj"};

enum class Kind { vowel, consonant, stress, space };

struct Segment {
  Kind kind;
  std::u32string text;
  bool syllabic = false;  // a consonant that is a syllable's nucleus (n̩)
};

bool isOnset(const std::vector<Segment>& segments, std::size_t from, std::size_t to) {
  if (from == to) {
    return true;
  }
  std::u32string cluster;
  for (std::size_t i = from; i < to; ++i) {
    cluster += segments[i].text;
  }
  if (to - from == 1 && cluster.size() == 1) {
    return cluster != U"ŋ";
  }
  return std::find(kOnsets.begin(), kOnsets.end(), cluster) != kOnsets.end();
}

// US espeak-ng writes a flap (ɾ) for both t and d between vowels: dictionaries write the letter.
std::u32string flapLetter(std::string_view spelling) {
  const bool t = spelling.find_first_of("tT") != std::string_view::npos;
  const bool d = spelling.find_first_of("dD") != std::string_view::npos;
  return d && !t ? U"d" : U"t";
}

std::vector<Segment> segment(const std::u32string& ipa, Accent accent, std::string_view spelling) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i < ipa.size(); ++i) {
    const char32_t c = ipa[i];
    const char32_t next = i + 1 < ipa.size() ? ipa[i + 1] : U'\0';
    const bool stressed = !out.empty() && out.back().kind == Kind::stress;
    if (c == kPrimary || c == kSecondary) {
      out.push_back({Kind::stress, std::u32string(1, c)});
    } else if (c == U' ' || c == U'-') {
      if (!out.empty() && out.back().kind != Kind::space) {
        out.push_back({Kind::space, U" "});
      }
    } else if (c == kLong || c == kNasal || c == kSyllabic) {
      if (!out.empty() && out.back().kind != Kind::stress && out.back().kind != Kind::space) {
        out.back().text.push_back(c);
        out.back().syllabic = out.back().syllabic || c == kSyllabic;
      }
    } else if (kVowels.find(c) != std::u32string_view::npos) {
      std::u32string text(1, c);
      if (c == U'ɛ') {
        text = U"e";
      } else if (c == U'ᵻ') {
        text = U"ɪ";
      } else if (c == U'ɐ') {
        text = stressed ? U"ʌ" : U"ə";
      } else if (c == U'ɚ') {
        text = next == U'ɹ' || next == U'r' ? U"ə" : U"ər";  // the r begins the next syllable
      } else if (c == U'ɝ') {
        text = U"ɜːr";
      } else if (c == U'a' && next != U'ɪ' && next != U'ʊ') {
        text = U"æ";
      } else if (c == U'ɪ' && accent == Accent::uk && !stressed && (next == U'\0' || next == U' ') &&
                 !out.empty()) {
        // RP writes the happY vowel short; dictionaries write it "i" (city /ˈsɪti/).
        text = U"i";
      } else if (c == U'i' && next == U'ə' && stressed && accent == Accent::uk) {
        // The UK NEAR vowel; unstressed "iə" is two syllables ("aluminium").
        text = U"ɪ";
      } else if (c == U'ɜ' && accent == Accent::us && next == kLong) {
        // The US NURSE vowel is r-coloured; espeak-ng writes it without the r unless one follows.
        const char32_t after = i + 2 < ipa.size() ? ipa[i + 2] : U'\0';
        if (after != U'ɹ' && after != U'r') {
          out.push_back({Kind::vowel, U"ɜːr"});
          ++i;
          continue;
        }
      }
      // A vowel written in two letters (ər) ends in a consonant letter, but it stays one nucleus.
      out.push_back({Kind::vowel, text});
    } else if (kConsonants.find(c) != std::u32string_view::npos) {
      std::u32string text(1, c);
      if (c == U'ɹ') {
        text = U"r";
      } else if (c == U'ɾ' || c == U'ʔ') {
        text = c == U'ʔ' ? U"t" : flapLetter(spelling);
      } else if (c == U'g') {
        text = U"ɡ";
      }
      out.push_back({Kind::consonant, text});
    }
    // Anything else (pause marks "_", digits, espeak-ng's own symbols) is not IPA and is left out.
  }
  while (!out.empty() && (out.back().kind == Kind::space || out.back().kind == Kind::stress)) {
    out.pop_back();
  }
  return out;
}

// Moves each stress mark from before its vowel to the start of its syllable: left over the consonants
// before the vowel that can begin an English syllable (the longest such cluster).
void moveStressToOnsets(std::vector<Segment>& segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != Kind::stress) {
      continue;
    }
    std::size_t runStart = i;
    while (runStart > 0 && segments[runStart - 1].kind == Kind::consonant &&
           !segments[runStart - 1].syllabic) {
      --runStart;
    }
    std::size_t onset = runStart;
    while (!isOnset(segments, onset, i)) {
      ++onset;
    }
    if (onset < i) {
      Segment mark = segments[i];
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
      segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(onset), mark);
    }
  }
}

// Drops the stress mark of a single word with one syllable, as dictionaries do ("house", not "ˈhouse"). A
// phrase keeps its marks: they tell which of its words is stressed.
void unstressMonosyllable(std::vector<Segment>& segments) {
  int nuclei = 0;
  bool inVowel = false;
  for (const Segment& s : segments) {
    if (s.kind == Kind::space) {
      return;
    }
    if ((s.kind == Kind::vowel && !inVowel) || s.syllabic) {
      ++nuclei;
    }
    inVowel = s.kind == Kind::vowel;
  }
  if (nuclei <= 1) {
    std::erase_if(segments, [](const Segment& s) { return s.kind == Kind::stress; });
  }
}

// ---- espeak-ng, one process per accent (EspeakEngine.h) ----

constexpr std::size_t kMaxAnswerBytes = 16u << 20;  // a WAV of a 64-byte input is far smaller
constexpr auto kStartAllowance = std::chrono::seconds(10);
constexpr auto kAnswerAllowance = std::chrono::seconds(10);

using espeak_engine::frame;

// --- the backend's side ---

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// One accent's engine process, started when first needed and again after it died. Only its own thread
// talks to the process, one request after another; callers wait for their answer while the engine is
// answering, but not on an engine that is stuck (stopped, or spinning): once the request under way has
// outrun kStuckAfter, every caller gets no answer at once, while the engine's thread waits out the
// engine's allowance and then ends it. So a stuck engine holds one thread of its own, never the threads
// that answer the backend's requests.
class EngineProcess {
 public:
  EngineProcess(std::filesystem::path program, Accent accent)
      : program_(std::move(program)), accent_(accent) {}
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      // Frees the engine's thread from a wait on the process.
      if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    work_.notify_all();
    finished_.notify_all();
    if (worker_.joinable()) worker_.join();
    stop();
  }

  // Starts the process unless it runs. Throws std::runtime_error with a plain sentence when it cannot.
  void ensureStarted() {
    if (!call(0, {})) cannotStartInTime();
  }

  // The engine's answer to one request; nothing when it failed to answer in time (it is then stopped and
  // starts again with the next request) or is stuck on an earlier request. A process found dead is started
  // again once.
  std::optional<std::string> ask(char kind, const std::string& text) { return call(kind, text); }

  pid_t pid() {
    const std::lock_guard lock(mutex_);
    return pid_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // One caller's request, as the engine's thread takes it (kind 0: only start the engine).
  struct Job {
    char kind = 0;
    std::string text;
    std::optional<std::string> answer;
    std::string error;  // why the engine could not start
    bool done = false;
    bool abandoned = false;  // its caller stopped waiting
  };

  // How long a request may keep the engine before callers take the engine for stuck. An answer takes a
  // millisecond or so; a start, up to the start's allowance.
  static constexpr auto kStuckAfter = std::chrono::milliseconds(500);
  // Requests waiting at most: more are answered with nothing.
  static constexpr std::size_t kMaxWaiting = 256;

  // Hands the request to the engine's thread and waits for its answer while the engine is not stuck.
  std::optional<std::string> call(char kind, const std::string& text) {
    std::unique_lock lock(mutex_);
    if (stopping_) return std::nullopt;
    if (!worker_.joinable()) worker_ = std::thread([this] { serve(); });
    const auto stuck = [&] { return busy_ && Clock::now() >= patientUntil_; };
    if (stuck() || queue_.size() >= kMaxWaiting) return std::nullopt;
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->text = text;
    queue_.push_back(job);
    work_.notify_one();
    while (!job->done && !stopping_ && !stuck()) {
      if (busy_) {
        finished_.wait_until(lock, patientUntil_);
      } else {
        finished_.wait_for(lock, kStuckAfter);
      }
    }
    if (!job->done) {
      job->abandoned = true;
      return std::nullopt;
    }
    if (!job->error.empty()) throw std::runtime_error(job->error);
    return kind == 0 ? std::optional<std::string>(std::string()) : std::move(job->answer);
  }

  // The engine's thread: the requests in turn.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      if (job->abandoned) continue;
      busy_ = true;
      patientUntil_ = Clock::now() + (fd_ < 0 ? kStartAllowance + kStuckAfter : kStuckAfter);
      lock.unlock();
      std::optional<std::string> answer;
      std::string error;
      try {
        if (job->kind == 0) {
          if (fd_ < 0) start();
        } else {
          answer = perform(job->kind, job->text);
        }
      } catch (const std::exception& failed) {
        error = failed.what();
      }
      lock.lock();
      busy_ = false;
      job->answer = std::move(answer);
      job->error = std::move(error);
      job->done = true;
      finished_.notify_all();
    }
  }

  [[noreturn]] void cannotStartInTime() {
    throw std::runtime_error("espeak-ng's engine for " + std::string(accent_ == Accent::us ? "US" : "UK") +
                             " English cannot start: it gave no answer at its start.");
  }

  // On the engine's thread: one request's answer.
  std::optional<std::string> perform(char kind, const std::string& text) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool fresh = fd_ < 0;
      if (fresh) {
        start();
      }
      const auto deadline = Clock::now() + kAnswerAllowance;
      std::string answer;
      char answerKind = 0;
      if (send(frame(kind, text), deadline) && receive(answerKind, answer, deadline) && answerKind == 'a') {
        return answer;
      }
      const bool hung = Clock::now() >= deadline;
      stop();
      if (hung || fresh) {
        break;
      }
    }
    return std::nullopt;
  }
  [[noreturn]] void cannotStart(const std::string& why) {
    stop();
    throw std::runtime_error("espeak-ng's engine for " + std::string(accent_ == Accent::us ? "US" : "UK") +
                             " English cannot start: " + why);
  }

  // Under the lock.
  void start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      cannotStart(std::string(std::strerror(errno)) + ".");
    }
    fd_ = ends[0];
    SpawnRequest request;
    request.program = program_.string();
    request.arguments = {espeak_engine::kProgram, std::string(shared::accentName(accent_))};
    // The engine needs no part of the backend's environment (which may hold keys) but espeak-ng's own.
    if (const char* data = std::getenv("ESPEAK_DATA_PATH")) {
      request.environment.push_back(std::string("ESPEAK_DATA_PATH=") + data);
    }
    request.input = ends[1];
    request.output = ends[1];
    const Spawned spawned = spawnChild(request);
    ::close(ends[1]);
    if (spawned.error != 0) {
      cannotStart(request.program + " cannot be run (" + std::strerror(spawned.error) + ").");
    }
    {
      const std::lock_guard lock(mutex_);
      pid_ = spawned.pid;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char kind = 0;
    std::string body;
    if (!receive(kind, body, Clock::now() + kStartAllowance)) {
      cannotStart("it ended or gave no answer at its start.");
    }
    if (kind == 'e') {
      stop();
      throw std::runtime_error(body);
    }
    if (kind != 'r') {
      cannotStart("it answered out of turn.");
    }
  }

  // Ends the process and waits for it. On the engine's thread (or once it has ended).
  void stop() {
    closeFd(fd_);
    pid_t pid = -1;
    {
      const std::lock_guard lock(mutex_);
      std::swap(pid, pid_);
    }
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Waits until the socket is ready for `events` or the deadline passes.
  bool wait(short events, Clock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        return false;
      }
      pollfd p{fd_, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)) + 1);
      if (ready > 0) {
        return true;
      }
      if (ready < 0 && errno != EINTR) {
        return false;
      }
    }
  }

  // Moves `size` bytes in as many calls of `io(done, left)` (a send or a read of the `left` bytes from
  // `done` on) as it takes, waiting for `events` whenever the socket is not ready; false on an error, an
  // end of the connection or the deadline.
  template <class Io>
  bool whole(std::size_t size, short events, Clock::time_point deadline, Io io) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t moved = io(done, size - done);
      if (moved > 0) {
        done += static_cast<std::size_t>(moved);
      } else if (moved < 0 && errno == EINTR) {
        continue;
      } else if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!wait(events, deadline)) {
          return false;
        }
      } else {
        return false;
      }
    }
    return true;
  }

  bool send(std::string_view data, Clock::time_point deadline) {
    return whole(data.size(), POLLOUT, deadline, [&](std::size_t done, std::size_t left) {
      return ::send(fd_, data.data() + done, left, MSG_NOSIGNAL);
    });
  }

  bool receiveBytes(char* data, std::size_t size, Clock::time_point deadline) {
    return whole(size, POLLIN, deadline,
                 [&](std::size_t done, std::size_t left) { return ::read(fd_, data + done, left); });
  }

  bool receive(char& kind, std::string& body, Clock::time_point deadline) {
    std::array<char, 5> header{};
    if (!receiveBytes(header.data(), header.size(), deadline)) {
      return false;
    }
    kind = header[0];
    std::uint32_t length = 0;
    std::memcpy(&length, header.data() + 1, sizeof length);
    if (length > kMaxAnswerBytes) {
      return false;
    }
    body.resize(length);
    return receiveBytes(body.data(), body.size(), deadline);
  }

  const std::filesystem::path program_;
  const Accent accent_;
  int fd_ = -1;  // the engine's thread's alone
  // Guards what follows.
  std::mutex mutex_;
  pid_t pid_ = -1;
  std::condition_variable work_;      // a request waits, or the engine stops
  std::condition_variable finished_;  // a request is answered
  std::deque<std::shared_ptr<Job>> queue_;
  bool busy_ = false;               // a request is under way
  Clock::time_point patientUntil_;  // when the request under way makes the engine stuck
  bool stopping_ = false;
  std::thread worker_;
};

class EspeakSpeech final : public Speech {
 public:
  // Starts the engine of `first`, which tells whether espeak-ng works here; the other accent's starts with
  // its first request (most users keep to one accent).
  EspeakSpeech(const std::filesystem::path& program, Accent first)
      : uk_(program, Accent::uk), us_(program, Accent::us) {
    engine(first).ensureStarted();
  }

  std::string ipa(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    const std::optional<std::string> raw = engine(accent).ask('i', *text);
    if (!raw) notAnswering(accent);
    return dictionaryStyle(*raw, accent, *text);
  }

  std::string wav(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    std::optional<std::string> wav = engine(accent).ask('w', *text);
    if (!wav) notAnswering(accent);
    return std::move(*wav);
  }

  std::vector<int> engineProcesses() override { return {uk_.pid(), us_.pid()}; }

 private:
  EngineProcess& engine(Accent accent) { return accent == Accent::us ? us_ : uk_; }
  [[noreturn]] static void notAnswering(Accent accent) {
    throw std::runtime_error("espeak-ng's engine for " + std::string(accent == Accent::us ? "US" : "UK") +
                             " English is not answering; try again in a moment.");
  }

  EngineProcess uk_;
  EngineProcess us_;
};

}  // namespace

std::string Speech::dictionaryStyle(std::string_view espeakIpa, Accent accent, std::string_view spelling) {
  std::optional<std::u32string> decoded = decodeUtf8(espeakIpa);
  if (!decoded) {
    return {};
  }
  std::vector<Segment> segments = segment(*decoded, accent, spelling);
  moveStressToOnsets(segments);
  unstressMonosyllable(segments);
  std::string out;
  for (const Segment& s : segments) {
    for (const char32_t c : s.text) {
      appendUtf8(out, c);
    }
  }
  return out;
}

std::filesystem::path Speech::engineBesideThisProgram() {
  // The folder of this running program: still right after a package upgrade replaced its file ("(deleted)"
  // ends the link then), where the new engine program is.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path(".") : self.parent_path()) / espeak_engine::kProgram;
}

std::unique_ptr<Speech> Speech::open(const std::filesystem::path& engineProgram, Accent first) {
  return std::make_unique<EspeakSpeech>(engineProgram, first);
}

}  // namespace quorvelle::backend
