#include "backend/dict/ApertiumLexicon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "backend/common/Spawn.h"

namespace quorvelle::backend {
namespace {

using Clock = std::chrono::steady_clock;

// How long the processes may take for their first answer beyond the bound: each loads its dictionary then.
constexpr std::chrono::milliseconds kStartAllowance{5'000};

// The characters Apertium's stream format reserves: a word holding one is not asked.
constexpr std::string_view kReserved = "^$/\\<>[]{}@*#+~\n\r\t";

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The file a mode's command line names that ends in `suffix` ("spa-ita.automorf.bin"), quoted or not; empty
// when it names none.
std::filesystem::path namedFile(const std::string& mode, std::string_view suffix) {
  std::string word;
  const auto found = [&]() {
    return word.size() > suffix.size() && std::string_view(word).ends_with(suffix);
  };
  for (const char c : mode) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '|') {
      if (found()) return word;
      word.clear();
    } else if (c != '\'' && c != '"') {
      word.push_back(c);
    }
  }
  return found() ? std::filesystem::path(word) : std::filesystem::path();
}

// The lexical units of a stream ("^casa/casa<n><f><sg>/casar<vblex><pri><p3><sg>$"), each as its parts
// between the slashes, escapes undone.
std::vector<std::vector<std::string>> lexicalUnits(std::string_view stream) {
  std::vector<std::vector<std::string>> units;
  bool inside = false;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\\' && i + 1 < stream.size()) {
      if (inside)
        units.back().back().push_back(stream[++i]);
      else
        ++i;
    } else if (!inside && c == '^') {
      inside = true;
      units.emplace_back(1);
    } else if (inside && c == '$') {
      inside = false;
    } else if (inside && c == '/') {
      units.back().emplace_back();
    } else if (inside) {
      units.back().back().push_back(c);
    }
  }
  return units;
}

// A reading's lemma ("fare# caso<vblex><inf>" or "fare<vblex><inf># caso": "fare caso") and the part of
// speech its first tag names.
ApertiumLexicon::Translation readingOf(std::string_view reading) {
  ApertiumLexicon::Translation out;
  std::string tag;
  bool inTag = false;
  bool firstTag = true;
  for (const char c : reading) {
    if (c == '<') {
      inTag = true;
      tag.clear();
    } else if (c == '>') {
      inTag = false;
      if (firstTag) {
        if (tag == "n") out.partOfSpeech = 'n';
        if (tag == "vblex" || tag == "vbser" || tag == "vbhaver" || tag == "vbmod") out.partOfSpeech = 'v';
        if (tag == "adj") out.partOfSpeech = 'a';
        if (tag == "adv") out.partOfSpeech = 'r';
        if (tag == "np") out.partOfSpeech = 'p';
      }
      firstTag = false;
    } else if (inTag) {
      tag.push_back(c);
    } else if (c != '#') {
      out.lemma.push_back(c);
    }
  }
  // (The queue of a multiword lemma starts with its own space.)
  std::string single;
  for (const char c : out.lemma) {
    if (c == ' ' && (single.empty() || single.back() == ' ')) continue;
    single.push_back(c);
  }
  while (!single.empty() && single.back() == ' ') single.pop_back();
  out.lemma = std::move(single);
  return out;
}

}  // namespace

ApertiumLexicon::ApertiumLexicon(std::filesystem::path modes, std::string mode,
                                 std::chrono::milliseconds bound, std::chrono::milliseconds idle)
    : bound_(bound), idle_(idle) {
  std::ifstream file(modes / (mode + ".mode"));
  std::stringstream text;
  text << file.rdbuf();
  if (!file) return;
  const std::filesystem::path analyser = namedFile(text.str(), mode + ".automorf.bin");
  const std::filesystem::path bilingual = namedFile(text.str(), mode + ".autobil.bin");
  std::error_code error;
  if (analyser.empty() || bilingual.empty() || !std::filesystem::is_regular_file(analyser, error) ||
      !std::filesystem::is_regular_file(bilingual, error))
    return;
  analyser_ = analyser;
  bilingual_ = bilingual;
  if (const std::filesystem::path generator = namedFile(text.str(), mode + ".autogen.bin");
      !generator.empty() && std::filesystem::is_regular_file(generator, error))
    generator_ = generator;
  idleThread_ = std::jthread([this](std::stop_token stopping) {
    const auto every = std::max<std::chrono::milliseconds>(idle_ / 4, std::chrono::milliseconds(50));
    std::unique_lock lock(mutex_);
    while (!stopping.stop_requested()) {
      idleWake_.wait_for(lock, stopping, every, [] { return false; });
      if (!stopping.stop_requested() && analysing_.pid > 0 && lastUse_ < Clock::now() - idle_) stop();
    }
  });
}

ApertiumLexicon::~ApertiumLexicon() {
  if (idleThread_.joinable()) {
    idleThread_.request_stop();
    idleWake_.notify_all();
    idleThread_.join();
  }
  const std::lock_guard lock(mutex_);
  stop();
}

std::vector<pid_t> ApertiumLexicon::processes() {
  const std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const Process* process : {&analysing_, &translating_, &generating_}) {
    if (process->pid > 0) out.push_back(process->pid);
  }
  return out;
}

bool ApertiumLexicon::start(bool generator) {
  // The ends this process holds are sockets, so that writing to a process that has died fails with EPIPE
  // (MSG_NOSIGNAL) whatever this process does with SIGPIPE.
  const auto pairs =
      generator ? std::vector{std::pair{&generating_, &generator_}}
                : std::vector{std::pair{&analysing_, &analyser_}, std::pair{&translating_, &bilingual_}};
  for (auto [process, file] : pairs) {
    if (file->empty()) return false;
    int input[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output) != 0) {
      ::close(input[0]);
      ::close(input[1]);
      return false;
    }
    SpawnRequest request;
    request.program = "lt-proc";
    request.searchPath = true;
    request.arguments = {"lt-proc", "-z"};
    if (process == &translating_) request.arguments.emplace_back("-b");
    if (process == &generating_) request.arguments.emplace_back("-g");
    request.arguments.push_back(file->string());
    // Nothing of the backend's environment: a UTF-8 character type, as Apertium's own wrapper sets.
    request.environment = {"LC_CTYPE=C.UTF-8"};
    request.input = input[1];
    request.output = output[1];
    request.quiet = true;
    const Spawned spawned = spawnChild(request);
    ::close(input[1]);
    ::close(output[1]);
    process->in = input[0];
    process->out = output[0];
    ::shutdown(process->in, SHUT_RD);
    ::shutdown(process->out, SHUT_WR);
    if (spawned.error != 0) return false;
    process->pid = spawned.pid;
    ::fcntl(process->in, F_SETFL, ::fcntl(process->in, F_GETFL) | O_NONBLOCK);
    ::fcntl(process->out, F_SETFL, ::fcntl(process->out, F_GETFL) | O_NONBLOCK);
  }
  return true;
}

void ApertiumLexicon::stop() {
  for (Process* process : {&analysing_, &translating_, &generating_}) {
    closeFd(process->in);
    closeFd(process->out);
    if (process->pid > 0) {
      ::kill(process->pid, SIGKILL);
      while (::waitpid(process->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    process->pid = -1;
  }
}

ApertiumLexicon::Result ApertiumLexicon::exchange(Process& process, const std::string& request,
                                                  std::string& answer, Clock::time_point deadline) {
  std::size_t written = 0;
  char buffer[8192];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Result::hung;
    pollfd fds[2] = {{process.out, POLLIN, 0}, {process.in, POLLOUT, 0}};
    const nfds_t count = written < request.size() ? 2 : 1;
    const int ready = ::poll(fds, count, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Result::died;
    }
    if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP)) != 0) return Result::died;
    if (count == 2 && (fds[1].revents & POLLOUT) != 0) {
      const ssize_t n = ::send(process.in, request.data() + written, request.size() - written, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return Result::died;
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::read(process.out, buffer, sizeof buffer);
      if (n == 0) return Result::died;
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return Result::died;
      }
      const std::string_view got(buffer, static_cast<std::size_t>(n));
      const auto end = got.find('\0');
      answer.append(got.substr(0, end));
      if (end != std::string_view::npos) return Result::answered;
    }
  }
}

std::vector<std::vector<ApertiumLexicon::Translation>> ApertiumLexicon::translate(
    const std::vector<std::string>& lemmas) {
  std::vector<std::vector<Translation>> out(lemmas.size());
  if (!installed() || lemmas.empty()) return out;
  // One line a word: the analyser keeps the line breaks, so that its answer's lines are the words'.
  std::vector<bool> asked(lemmas.size());
  std::string request;
  for (std::size_t i = 0; i < lemmas.size(); ++i) {
    asked[i] = !lemmas[i].empty() && lemmas[i].find_first_of(kReserved) == std::string::npos;
    if (asked[i]) request += lemmas[i];
    request += '\n';
  }
  request += '\0';

  // The readings whose lemma is the word as written, one line a word again, each a unit of its own.
  std::vector<std::size_t> lineOf;  // the word of each line of the readings
  // Of each line's units, whether the generator makes the target's word of its translation, and which: a
  // feminine noun's reading by its masculine lemma ("rey<n><f><sg>" for "reina"), or a noun the word is
  // the plural of ("noticia<n><f><pl>" for "noticias").
  enum class Generated { no, feminine, plural };
  std::vector<std::vector<Generated>> generatedOf;
  const auto readingsOf = [&](const std::string& analysed) {
    std::string readings;
    lineOf.clear();
    generatedOf.clear();
    std::size_t line = 0;
    for (std::size_t start = 0; start <= analysed.size() && line < lemmas.size(); ++line) {
      const std::size_t end = std::min(analysed.find('\n', start), analysed.size());
      const std::string_view text = std::string_view(analysed).substr(start, end - start);
      start = end + 1;
      if (!asked[line]) continue;
      std::string units;
      std::vector<Generated> kinds;
      for (const auto& unit : lexicalUnits(text)) {
        if (unit.size() < 2 || unit.front() != lemmas[line]) continue;
        // A word the source uses in the plural ("noticias", "vacaciones"), which no reading has for its own
        // lemma: the plural of the noun, generated as the target's plural ("notizie", "vacanze").
        const bool anyOwn = std::any_of(unit.begin() + 1, unit.end(), [&](const std::string& reading) {
          return reading.starts_with(lemmas[line] + "<");
        });
        for (std::size_t r = 1; r < unit.size(); ++r) {
          const std::string& reading = unit[r];
          if (reading.find('+') != std::string::npos) continue;  // joined clitics
          // Its own lemma, one word's reading (not a form of another lemma); or, where the target's
          // generator is at hand, a singular feminine noun by its masculine lemma, or a plural noun.
          const std::size_t tags = reading.find('<');
          const bool own = reading.starts_with(lemmas[line] + "<");
          const bool generable = !own && !generator_.empty() && tags != std::string::npos && tags > 0 &&
                                 reading.find_first_of(" #") == std::string::npos;
          const std::string_view tagged = generable ? std::string_view(reading).substr(tags) : "";
          const bool femaleOfMale = tagged == "<n><f><sg>";
          const bool plural = !anyOwn && (tagged == "<n><f><pl>" || tagged == "<n><m><pl>");
          // A masculine noun's singular by another lemma is the word's other spelling ("vídeo": "video").
          const bool spelling = !anyOwn && !own && tags != std::string::npos && tags > 0 &&
                                std::string_view(reading).substr(tags) == "<n><m><sg>" &&
                                reading.find_first_of(" #") == std::string::npos;
          if (!own && !femaleOfMale && !plural && !spelling) continue;
          units += "^" + reading + "$ ";
          kinds.push_back(femaleOfMale ? Generated::feminine : plural ? Generated::plural : Generated::no);
        }
      }
      if (units.empty()) continue;
      readings += units + "\n";
      lineOf.push_back(line);
      generatedOf.push_back(std::move(kinds));
    }
    return readings;
  };

  const std::lock_guard lock(mutex_);
  struct Used {
    Clock::time_point& at;
    ~Used() { at = Clock::now(); }
  } used{lastUse_};
  // (A process that has ended is reaped here, so that stop() never signals an id the system may reuse.)
  const auto ended = [](Process& process) {
    if (process.pid > 0 && ::waitpid(process.pid, nullptr, WNOHANG) != 0) process.pid = -1;
    return process.pid <= 0;
  };
  // Each line's units as the bilingual dictionary gave them, and the translations the generator makes the
  // target's words of, one a line: "re<n><f><sg>" is "regina". One the generator cannot form ("#re") or that
  // keeps its tags is dropped.
  std::vector<std::vector<std::vector<std::string>>> lines;
  std::map<std::string, std::string> generated;
  const auto generate = [&](Clock::time_point deadline) {
    std::vector<std::string> toGenerate;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t u = 0; u < lines[l].size() && u < generatedOf[l].size(); ++u) {
        if (generatedOf[l][u] == Generated::no) continue;
        for (std::size_t t = 1; t < lines[l][u].size(); ++t) {
          const std::string& reading = lines[l][u][t];
          if (reading.empty() || reading.front() == '@' || reading.find_first_of(" #\\") != std::string::npos)
            continue;
          toGenerate.push_back(reading);
        }
      }
    }
    if (toGenerate.empty()) return Result::answered;
    std::string asked;
    for (const auto& reading : toGenerate) asked += "^" + reading + "$\n";
    std::string answer;
    // The generator starts with the first word that needs it (it holds the most memory of the three).
    bool started = false;
    if (generating_.pid <= 0) {
      if (!start(true)) return Result::died;
      started = true;
    }
    const Result result =
        exchange(generating_, asked + '\0', answer, started ? deadline + kStartAllowance : deadline);
    if (result != Result::answered) return result;
    std::size_t start = 0;
    for (const auto& reading : toGenerate) {
      if (start > answer.size()) break;
      const std::size_t end = std::min(answer.find('\n', start), answer.size());
      const std::string_view form = std::string_view(answer).substr(start, end - start);
      start = end + 1;
      if (!form.empty() && form.find_first_of("#<>/^$@*") == std::string_view::npos)
        generated[reading] = std::string(form);
    }
    return Result::answered;
  };
  // A request that finds a process dead is sent once more to new ones; one that gets no answer in time fails.
  for (int attempt = 0;; ++attempt) {
    bool fresh = false;
    // (A generator that has ended is started again when a word needs it.)
    if (ended(generating_)) {
      closeFd(generating_.in);
      closeFd(generating_.out);
    }
    if (ended(analysing_) || ended(translating_)) {
      stop();
      if (!start()) {
        stop();
        return out;
      }
      fresh = true;
    }
    const auto deadline = Clock::now() + bound_ + (fresh ? kStartAllowance : Clock::duration{});
    std::string analysed;
    std::string translated;
    lines.clear();
    generated.clear();
    Result result = exchange(analysing_, request, analysed, deadline);
    if (result == Result::answered) {
      const std::string readings = readingsOf(analysed);
      if (lineOf.empty()) return out;
      result = exchange(translating_, readings + '\0', translated, deadline);
    }
    if (result == Result::answered) {
      for (std::size_t start = 0; start < translated.size() && lines.size() < lineOf.size();) {
        const std::size_t end = std::min(translated.find('\n', start), translated.size());
        lines.push_back(lexicalUnits(std::string_view(translated).substr(start, end - start)));
        start = end + 1;
      }
      result = generate(deadline);
    }
    if (result == Result::answered) break;
    stop();
    if (result == Result::hung || attempt > 0) return out;
  }

  for (std::size_t at = 0; at < lines.size(); ++at) {
    auto& found = out[lineOf[at]];
    for (std::size_t u = 0; u < lines[at].size(); ++u) {
      const auto& unit = lines[at][u];
      const Generated made = u < generatedOf[at].size() ? generatedOf[at][u] : Generated::no;
      for (std::size_t t = 1; t < unit.size(); ++t) {
        if (unit[t].empty() || unit[t].front() == '@') continue;  // the dictionary lacks it
        Translation translation = readingOf(unit[t]);
        if (made != Generated::no) {
          const auto form = generated.find(unit[t]);
          if (form == generated.end()) continue;
          translation.lemma = form->second;
          translation.feminine = made == Generated::feminine;
          translation.plural = made == Generated::plural;
        }
        if (translation.lemma.empty() ||
            std::any_of(found.begin(), found.end(), [&](const Translation& known) {
              return known.lemma == translation.lemma && known.partOfSpeech == translation.partOfSpeech;
            }))
          continue;
        found.push_back(std::move(translation));
      }
    }
  }
  return out;
}

}  // namespace quorvelle::backend
