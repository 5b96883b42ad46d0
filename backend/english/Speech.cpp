#include "backend/english/Speech.h"

#include <espeak-ng/speak_lib.h>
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
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/common/Spawn.h"
#include "backend/common/Text.h"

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

// ---- espeak-ng, one process per accent ----
//
// espeak-ng keeps one global state, and switching its voice leaks the state of the voice it leaves (about
// 1.4 KB a switch in espeak-ng 1.51). So the voice is never switched: each accent has an engine process of
// its own that selects its voice once, at its start, and then only answers. The backend talks to it over a
// socket on the engine's stdin and stdout in frames: a request is a kind byte ('i' IPA, 'w' WAV), a length
// (4 bytes, this machine's order) and the text; an answer is a kind byte ('a' answer, 'r' ready with the
// sample rate as its text, 'e' a sentence saying what failed), a length and the bytes.

constexpr std::size_t kMaxAnswerBytes = 16u << 20;  // a WAV of a 64-byte input is far smaller
constexpr auto kStartAllowance = std::chrono::seconds(10);
constexpr auto kAnswerAllowance = std::chrono::seconds(10);

const char* accentName(Accent accent) {
  return accent == Accent::us ? "us" : "uk";
}

// espeak-ng's voice per accent: US English and British Received Pronunciation (espeak-ng's "en" voice has
// a northern BATH vowel: bath /baθ/).
const char* voiceName(Accent accent) {
  return accent == Accent::us ? "en-us" : "en-gb-x-rp";
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

std::string riffWav(const std::vector<std::int16_t>& samples, int sampleRate) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  appendLittleEndian(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  appendLittleEndian(out, 16, 4);                                          // fmt chunk size
  appendLittleEndian(out, 1, 2);                                           // PCM
  appendLittleEndian(out, 1, 2);                                           // mono
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate), 4);      // sample rate
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate) * 2, 4);  // byte rate
  appendLittleEndian(out, 2, 2);                                           // block align
  appendLittleEndian(out, 16, 2);                                          // bits per sample
  out += "data";
  appendLittleEndian(out, dataBytes, 4);
  for (const std::int16_t sample : samples) {
    appendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

std::string frame(char kind, std::string_view body) {
  std::string out(1, kind);
  const auto length = static_cast<std::uint32_t>(body.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(body);
  return out;
}

// --- the engine process's side ---

bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, data, size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

int collectSamples(short* samples, int count, espeak_EVENT* events) {
  if (samples != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), samples, samples + count);
  }
  return 0;
}

// espeak-ng's IPA of the text, clause by clause, as espeak_TextToPhonemes writes it.
std::string espeakIpa(const std::string& text) {
  std::string raw;
  // One call per clause: espeak-ng moves the pointer on, and sets it to null at the end.
  const void* at = text.c_str();
  for (int clause = 0; at != nullptr && clause < 64; ++clause) {
    const char* phonemes = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
    if (phonemes == nullptr) {
      break;
    }
    if (*phonemes != '\0') {
      if (!raw.empty()) {
        raw += ' ';
      }
      raw += phonemes;
    }
  }
  return raw;
}

std::string espeakWav(const std::string& text, int sampleRate) {
  std::vector<std::int16_t> samples;
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples) !=
          EE_OK ||
      samples.empty()) {
    return {};
  }
  return riffWav(samples, sampleRate);
}

// --- the backend's side ---

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// One accent's engine process, started when first needed and again after it died.
class EngineProcess {
 public:
  EngineProcess(std::filesystem::path program, Accent accent)
      : program_(std::move(program)), accent_(accent) {}
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess() { stop(); }

  // Starts the process unless it runs. Throws std::runtime_error with a plain sentence when it cannot.
  void ensureStarted() {
    const std::lock_guard lock(mutex_);
    if (fd_ < 0) {
      start();
    }
  }

  // The engine's answer to one request; nothing when it failed to answer in time (it is then stopped and
  // starts again with the next request). A process found dead is started again once.
  std::optional<std::string> ask(char kind, const std::string& text) {
    const std::lock_guard lock(mutex_);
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

  pid_t pid() {
    const std::lock_guard lock(mutex_);
    return pid_;
  }

 private:
  using Clock = std::chrono::steady_clock;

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
    // What ps shows, not /proc/self/exe.
    request.arguments = {"quorvelle-backend", std::string(Speech::kEngineOption), accentName(accent_)};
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
    pid_ = spawned.pid;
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

  // Ends the process and waits for it.
  void stop() {
    closeFd(fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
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
  std::mutex mutex_;
  int fd_ = -1;
  pid_t pid_ = -1;
};

class EspeakSpeech final : public Speech {
 public:
  explicit EspeakSpeech(const std::filesystem::path& program)
      : uk_(program, Accent::uk), us_(program, Accent::us) {
    us_.ensureStarted();
    uk_.ensureStarted();
  }

  std::string ipa(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    const std::optional<std::string> raw = engine(accent).ask('i', *text);
    return raw ? dictionaryStyle(*raw, accent, *text) : std::string();
  }

  std::string wav(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    return engine(accent).ask('w', *text).value_or(std::string());
  }

  std::vector<int> engineProcesses() override { return {uk_.pid(), us_.pid()}; }

 private:
  EngineProcess& engine(Accent accent) { return accent == Accent::us ? us_ : uk_; }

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

std::unique_ptr<Speech> Speech::open(const std::filesystem::path& engineProgram) {
  return std::make_unique<EspeakSpeech>(engineProgram);
}

int Speech::serveEngine(std::string_view accentArgument) {
  if (accentArgument != "uk" && accentArgument != "us") {
    return 2;
  }
  const Accent accent = accentArgument == "us" ? Accent::us : Accent::uk;
  // Answers go out on a descriptor of their own, and stdout goes where stderr goes: nothing espeak-ng might
  // print can fall between two answers.
  const int answers = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (answers < 0 || ::dup2(2, 1) < 0) {
    return 1;
  }
  const auto fail = [answers](const std::string& sentence) {
    writeAll(answers, frame('e', sentence));
    return 1;
  };
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) {
    return fail(
        "espeak-ng cannot start: its data files are missing or unreadable. Install the package "
        "espeak-ng-data.");
  }
  espeak_SetSynthCallback(collectSamples);
  // The voice is selected here, once, for the life of this process.
  if (espeak_SetVoiceByName(voiceName(accent)) != EE_OK) {
    return fail(std::string("espeak-ng has no English voice \"") + voiceName(accent) +
                "\". Install the package espeak-ng-data.");
  }
  if (!writeAll(answers, frame('r', std::to_string(rate)))) {
    return 1;
  }
  for (;;) {
    std::array<char, 5> header{};
    if (!readAll(0, header.data(), header.size())) {
      return 0;  // the backend closed its end
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header.data() + 1, sizeof length);
    if (length > kMaxInputBytes) {
      return 1;
    }
    std::string text(length, '\0');
    if (!readAll(0, text.data(), text.size())) {
      return 0;
    }
    std::string answer;
    if (header[0] == 'i') {
      answer = espeakIpa(text);
    } else if (header[0] == 'w') {
      answer = espeakWav(text, rate);
    } else {
      return 1;
    }
    if (!writeAll(answers, frame('a', answer))) {
      return 0;
    }
  }
}

}  // namespace quorvelle::backend
