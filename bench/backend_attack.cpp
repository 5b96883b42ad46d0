// The local backend under load and attack, as a process on its private socket (and over TCP on 127.0.0.1
// with a token), its answer cache off so that every request does its engines' work:
//
// - NormalClientUnderSlowConnections: the time a normal client takes to get an answer (connect, a GET, the
//   status line) while 1,000 other connections send a header byte a second or nothing, and are opened again
//   whenever the backend closes them. Arg 0: the Unix socket; 1: TCP. The goal is under 100 ms.
// - ManyClients: 64 clients on kept-alive connections asking lookups, single words and the status in turn
//   for 10 s; counters: requests per second, the 99th percentile (ms), and a normal client's answers beside
//   them (answered of asked).
// - LookupBesideSentences: a lookup's time while 16 clients translate long texts into Spanish.
// - FuzzedRequests: 40,000 requests of 33 kinds (three with bodies near 1 MiB) from 64 clients, each with
// random bytes changed, cut or
//   repeated; counters: those answered, those unanswered within a second (mostly cut short in their
//   headers), the 5xx answers (and each status's count, s500...), whether the backend still runs and answers
//   afterwards, and its resident memory before and after the run (rssBeforeMiB, rssAfterMiB; the goal after
//   is 64 MiB at most).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ProcFiles.h"
#include "tests/support/RawHttpClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quorvelle::test::ask;
using quorvelle::test::connectTo;
using quorvelle::test::Endpoint;
using quorvelle::test::exchange;
using quorvelle::test::SlowClients;
constexpr const char* kToken = "bench-attack-token-71c9e2aa";

std::string request(const std::string& method, const std::string& path, const std::string& body = {},
                    bool keepAlive = false) {
  std::string text =
      method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + kToken + "\r\n";
  if (!keepAlive) text += "Connection: close\r\n";
  if (!body.empty())
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// One backend for the whole run, on its socket and on a TCP port.
struct Backend {
  Backend() {
    quorvelle::test::raiseFileLimit();
    folder = fs::temp_directory_path() / ("quorvelle-bench-attack-" + std::to_string(::getpid()));
    fs::create_directories(folder / "run");
    ::chmod((folder / "run").c_str(), 0700);
    socket = (folder / "run" / "backend.sock").string();
    ::setenv("QUORVELLE_BACKEND_TOKEN", kToken, 1);
    // Online engines only on a port of this machine that refuses: nothing leaves it.
    ::setenv("QUORVELLE_BACKEND_GEMINI_ADDRESS", "http://127.0.0.1:9", 1);
    // Every request does its engines' work: no answer comes from the cache.
    ::setenv("QUORVELLE_BACKEND_CACHE_ENTRIES", "0", 1);
    process = std::make_unique<quorvelle::test::ChildProcess>(
        std::vector<std::string>{QUORVELLE_BENCH_BACKEND, "--socket", socket, "--listen", "127.0.0.1:0"});
    process->waitForOutput("listening on " + socket);
    const std::string marker = "listening on 127.0.0.1:";
    const auto at = process->output().find(marker);
    if (at != std::string::npos)
      port = static_cast<std::uint16_t>(std::stoi(process->output().substr(at + marker.size())));
    // Engines open with their first use.
    ask(unix(), request("GET", "/lookup/house?accent=uk"));
    ask(unix(), request("POST", "/translate", R"({"text":"house","target":"de"})"));
  }
  ~Backend() {
    process.reset();
    fs::remove_all(folder);
  }
  Endpoint unix() const { return {socket, 0}; }
  Endpoint tcp() const { return {{}, port}; }
  bool alive() const { return ::kill(process->pid(), 0) == 0; }

  fs::path folder;
  std::string socket;
  std::uint16_t port = 0;
  std::unique_ptr<quorvelle::test::ChildProcess> process;
};

Backend& backend() {
  static Backend instance;
  return instance;
}

void NormalClientUnderSlowConnections(benchmark::State& state) {
  const Endpoint endpoint = state.range(0) == 0 ? backend().unix() : backend().tcp();
  SlowClients attack(endpoint, 1000);
  attack.waitUntilOpen(1000, std::chrono::seconds(30));
  std::size_t answered = 0;
  std::size_t asked = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto status = ask(endpoint, request("GET", "/status?target=es"), std::chrono::seconds(10));
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++asked;
    if (status == 200) ++answered;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
  std::sort(times.begin(), times.end());
  state.counters["slowOpen"] = static_cast<double>(attack.open());
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["asked"] = static_cast<double>(asked);
  state.counters["worstMs"] = times.empty() ? 0 : times.back();
}
BENCHMARK(NormalClientUnderSlowConnections)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(100);

void ManyClients(benchmark::State& state) {
  const Endpoint endpoint = backend().unix();
  const std::vector<std::string> requests = {
      request("GET", "/lookup/house?accent=uk", {}, true),
      request("GET", "/lookup/water?accent=us", {}, true),
      request("POST", "/translate", R"({"text":"table","target":"de"})", true),
      request("POST", "/translate", R"({"text":"window","target":"fr"})", true),
      request("GET", "/status?target=es", {}, true)};
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<double> times;
    std::atomic<std::size_t> failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 64; ++c) {
      clients.emplace_back([&, c] {
        std::vector<double> mine;
        int fd = -1;
        for (std::size_t i = static_cast<std::size_t>(c); !stop; ++i) {
          if (fd < 0) fd = connectTo(endpoint, true);
          const auto start = Clock::now();
          const auto status = exchange(fd, requests[i % requests.size()], std::chrono::seconds(10));
          if (!status) {
            ++failed;
            ::close(fd);
            fd = -1;
            continue;
          }
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        if (fd >= 0) ::close(fd);
        const std::lock_guard lock(mutex);
        times.insert(times.end(), mine.begin(), mine.end());
      });
    }
    std::size_t normalAsked = 0;
    std::size_t normalAnswered = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      ++normalAsked;
      if (ask(endpoint, request("GET", "/lookup/river?accent=uk"), std::chrono::seconds(2)) == 200)
        ++normalAnswered;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(times.begin(), times.end());
    state.counters["requestsPerSecond"] = static_cast<double>(times.size()) / seconds;
    state.counters["p99Ms"] = times.empty() ? 0 : times[times.size() * 99 / 100];
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["normalAnswered"] = static_cast<double>(normalAnswered);
    state.counters["normalAsked"] = static_cast<double>(normalAsked);
  }
}
BENCHMARK(ManyClients)->Unit(benchmark::kSecond)->Iterations(1);

// A lookup's time while 16 clients translate long English texts into Spanish (Apertium) at once.
void LookupBesideSentences(benchmark::State& state) {
  const Endpoint endpoint = backend().unix();
  std::string text;
  while (text.size() < 2000) text += "The old man walked to the market with his daughter and bought bread. ";
  const std::string sentence =
      request("POST", "/translate", R"({"text":")" + text + R"(","target":"es"})", true);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> sentences{0};
  std::vector<std::thread> translators;
  for (int c = 0; c < 16; ++c) {
    translators.emplace_back([&] {
      const int fd = connectTo(endpoint, true);
      while (!stop && exchange(fd, sentence, std::chrono::seconds(30))) ++sentences;
      ::close(fd);
    });
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (ask(endpoint, request("GET", "/lookup/garden?accent=uk")) != 200) state.SkipWithError("no answer");
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state.ResumeTiming();
  }
  stop = true;
  for (auto& translator : translators) translator.join();
  std::sort(times.begin(), times.end());
  state.counters["worstMs"] = times.empty() ? 0 : times.back();
  state.counters["sentences"] = static_cast<double>(sentences);
}
BENCHMARK(LookupBesideSentences)->Unit(benchmark::kMillisecond)->Iterations(200);

std::vector<std::string> fuzzKinds() {
  std::vector<std::string> kinds;
  for (const char* word : {"house", "ran", "mice", "quinoa", "x", "Ärger", "a-b", "%00", "..%2f..", "日本"})
    kinds.push_back(request("GET", std::string("/lookup/") + word + "?accent=uk"));
  for (const char* target : {"de", "es", "ru", "fr", "en", "zh-CN", "xx"})
    kinds.push_back(
        request("POST", "/translate", std::string(R"({"text":"house","target":")") + target + "\"}"));
  kinds.push_back(request("POST", "/translate", R"({"text":"The cat is black.","target":"es"})"));
  kinds.push_back(request("POST", "/translate", R"({"text":"El gato es negro.","target":"en"})"));
  kinds.push_back(request("POST", "/translate", R"({"text":42,"target":[]})"));
  kinds.push_back(request("POST", "/translate", R"([1,2,3])"));
  kinds.push_back(request("POST", "/refine", R"({"text":"i has","language":"English"})"));
  kinds.push_back(request("GET", "/status?target=es"));
  kinds.push_back(request("GET", "/status?target=de&format=text"));
  kinds.push_back(request("GET", "/status/refine"));
  kinds.push_back(request("GET", "/audio?src=http%3A%2F%2Fexample.org%2Fa.wav"));
  kinds.push_back(request("GET", "/recordings/uk/house.wav"));
  kinds.push_back(request("GET", "/recordings/us/..%2F..%2Fetc%2Fpasswd"));
  kinds.push_back(request("DELETE", "/lookup/house"));
  kinds.push_back(request("GET", "/nothing"));
  kinds.push_back("GET / HTTP/1.0\r\n\r\n");
  // Bodies near the most the backend takes (1 MiB): a text too long to translate, a JSON array of many
  // numbers, a draft too long to refine.
  std::string words;
  while (words.size() < 1'000'000) words += "house ";
  kinds.push_back(request("POST", "/translate", R"({"text":")" + words + R"(","target":"es"})"));
  std::string numbers = "[1";
  while (numbers.size() < 1'000'000) numbers += ",1";
  kinds.push_back(request("POST", "/translate", numbers + "]"));
  kinds.push_back(request("POST", "/refine", R"({"text":")" + words + R"(","language":"English"})"));
  return kinds;
}

void FuzzedRequests(benchmark::State& state) {
  const Endpoint endpoint = backend().unix();
  const auto kinds = fuzzKinds();
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> serverErrors{0};
  std::atomic<std::size_t> closed{0};
  std::mutex statusesMutex;
  std::map<int, std::size_t> statuses;  // of the 5xx answers
  constexpr int kThreads = 64;
  constexpr int kEach = 625;
  state.counters["rssBeforeMiB"] =
      quorvelle::test::procFigureMiB(backend().process->pid(), "status", "VmRSS:");
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(20261213u + static_cast<unsigned>(t));
        for (int i = 0; i < kEach; ++i) {
          std::string text = kinds[static_cast<std::size_t>(t * kEach + i) % kinds.size()];
          const int changes = static_cast<int>(random() % 4);
          for (int c = 0; c < changes && !text.empty(); ++c) {
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
              case 0:
                text[at] = static_cast<char>(random() % 256);
                break;
              case 1:
                text.resize(at);
                break;
              default:
                text.insert(at, text.substr(at, std::min<std::size_t>(random() % 64, text.size() - at)));
            }
          }
          const int fd = connectTo(endpoint, true);
          if (fd < 0) {
            ++closed;
            continue;
          }
          // Sent whole, then the sending side closed. A request cut short in its headers is left
          // unanswered (the backend closes it at its deadline): given up after a second here.
          const auto status = exchange(fd, text, std::chrono::seconds(1), true);
          if (!status) {
            ++closed;
          } else {
            ++answered;
            if (*status >= 500) {
              ++serverErrors;
              const std::lock_guard lock(statusesMutex);
              ++statuses[*status];
            }
          }
          ::close(fd);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  state.counters["requests"] = kThreads * kEach;
  state.counters["answered"] = static_cast<double>(answered);
  state.counters["unanswered"] = static_cast<double>(closed);
  state.counters["serverErrors"] = static_cast<double>(serverErrors);
  for (const auto& [status, count] : statuses)
    state.counters["s" + std::to_string(status)] = static_cast<double>(count);
  state.counters["backendAlive"] = backend().alive() ? 1 : 0;
  state.counters["answersAfter"] = ask(endpoint, request("GET", "/lookup/house?accent=uk")) == 200 ? 1 : 0;
  state.counters["rssAfterMiB"] =
      quorvelle::test::procFigureMiB(backend().process->pid(), "status", "VmRSS:");
}
BENCHMARK(FuzzedRequests)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
