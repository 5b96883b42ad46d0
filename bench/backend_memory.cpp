// The local backend's memory over a long session: quorvelle-backend started as a process on a private
// socket and asked over it with libcurl, its resident memory (and its children's) read from /proc.
//
// AlternatingAccents: 100,000 lookups of one word whose accent alternates (UK, US, UK...), with the answer
// cache off so that every lookup reaches espeak-ng. Counters: the backend's RSS and its anonymous part,
// and its children's RSS, before and after, in MiB. Flat memory is the result.
// OneGermanWord: how much a new backend's RSS grows with one English word into German.
// AfterTheFirstPronunciation: a backend started as the program starts it (naming the target and accent of
// its settings), left until it has opened what those need, then a popup's requests: the word's translation,
// its entry and its recording. Counters: the backend's RSS, its children's (espeak-ng's engines) and both, in
// MiB, and the first translation's time (ms). The program's own part is bench/startup.sh's.
// IdleAfterWordsAndSentences: a session of words and sentences, then the idle time (below); the backend's
// RSS and its children after both. Budget: at most 40 MiB, no Apertium process left.
//
// QUORVELLE_BENCH_BACKEND_PROGRAM names another backend program to measure (an older build, to compare);
// QUORVELLE_BENCH_IDLE_SECONDS the idle time (5; the backend's default is 300); QUORVELLE_BENCH_VERBOSE
// prints the requests that failed and the backend's largest mappings.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/ProcFiles.h"

namespace {

namespace fs = std::filesystem;

using quorvelle::test::childrenOf;

// A figure of /proc/PID/status ("VmRSS:", "RssAnon:"), in MiB.
double statusMiB(pid_t pid, const char* key) {
  return quorvelle::test::procFigureMiB(pid, "status", key);
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// The backend this benchmark runs: the one built with it, or the program QUORVELLE_BENCH_BACKEND_PROGRAM
// names (another build, to compare).
std::string backendProgram() {
  const char* other = std::getenv("QUORVELLE_BENCH_BACKEND_PROGRAM");
  return other != nullptr && *other != '\0' ? other : QUORVELLE_BENCH_BACKEND;
}

// A backend on a socket of its own, with the environment given, ended with the object.
class Backend {
 public:
  explicit Backend(const Environment& environment, const std::vector<std::string>& arguments = {}) {
    static int serial = 0;
    folder_ = fs::temp_directory_path() /
              ("quorvelle-bench-memory-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(folder_ / "run");
    ::chmod((folder_ / "run").c_str(), 0700);
    socket_ = (folder_ / "run" / "backend.sock").string();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> argv = {backendProgram(), "--socket", socket_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process_ = std::make_unique<quorvelle::test::ChildProcess>(argv);
    for (const auto& [name, value] : environment) ::unsetenv(name.c_str());
    started_ = process_->waitForOutput("listening on");
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
    curl_easy_setopt(
        curl_, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  }
  ~Backend() {
    curl_easy_cleanup(curl_);
    process_.reset();
    fs::remove_all(folder_);
  }
  bool started() const { return started_; }

  // The status of a GET of `path`, or 0 when there was no answer.
  long get(const std::string& path) {
    const std::string url = "http://localhost" + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    return perform(path);
  }

  // The status of a POST of the JSON `body` to `path`, or 0 when there was no answer.
  long post(const std::string& path, const std::string& body) {
    const std::string url = "http://localhost" + path;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    const long status = perform(body);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return status;
  }
  long translate(const std::string& text, const std::string& target) {
    return post("/translate", nlohmann::json{{"text", text}, {"target", target}}.dump());
  }

  pid_t pid() const { return process_->pid(); }
  double rssMiB() const { return statusMiB(pid(), "VmRSS:"); }
  double anonMiB() const { return statusMiB(pid(), "RssAnon:"); }
  double childrenRssMiB() const {
    double total = 0;
    for (const pid_t child : childrenOf(pid())) total += statusMiB(child, "VmRSS:");
    return total;
  }

 private:
  // Sends the request set up: its status, or 0 when there was no answer. With QUORVELLE_BENCH_VERBOSE set,
  // a status other than 200 is printed beside `what`.
  long perform(const std::string& what) {
    if (curl_easy_perform(curl_) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && std::getenv("QUORVELLE_BENCH_VERBOSE") != nullptr)
      std::fprintf(stderr, "%ld %s\n", status, what.c_str());
    return status;
  }

  fs::path folder_;
  std::string socket_;
  std::unique_ptr<quorvelle::test::ChildProcess> process_;
  bool started_ = false;
  CURL* curl_ = nullptr;
};

void AlternatingAccents(benchmark::State& state) {
  constexpr int kLookups = 100'000;
  Backend backend(Environment{{"QUORVELLE_BACKEND_CACHE_ENTRIES", "0"}});
  if (!backend.started()) {
    state.SkipWithError("the backend did not start");
    return;
  }
  // Warm: WordNet, both accents, the allocator's first arenas.
  for (int i = 0; i < 1000; ++i)
    backend.get(i % 2 == 0 ? "/lookup/house?accent=uk" : "/lookup/house?accent=us");
  const double rssBefore = backend.rssMiB();
  const double anonBefore = backend.anonMiB();
  const double childrenBefore = backend.childrenRssMiB();
  int failed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      if (backend.get(i % 2 == 0 ? "/lookup/house?accent=uk" : "/lookup/house?accent=us") != 200) ++failed;
    }
  }
  if (failed > 0) state.SkipWithError("some lookups failed");
  state.counters["lookups"] = kLookups;
  state.counters["rss_before_MiB"] = rssBefore;
  state.counters["rss_after_MiB"] = backend.rssMiB();
  state.counters["anon_before_MiB"] = anonBefore;
  state.counters["anon_after_MiB"] = backend.anonMiB();
  state.counters["children_rss_before_MiB"] = childrenBefore;
  state.counters["children_rss_after_MiB"] = backend.childrenRssMiB();
}
BENCHMARK(AlternatingAccents)->Iterations(1)->Unit(benchmark::kSecond);

// One English word into German, in a backend that has answered nothing yet: how much its RSS grows (the
// dictionary's index is read by the pages its binary search probes, not whole).
void OneGermanWord(benchmark::State& state) {
  for (auto _ : state) {
    Backend backend(Environment{});
    if (!backend.started()) {
      state.SkipWithError("the backend did not start");
      return;
    }
    const double before = backend.rssMiB();
    if (backend.translate("house", "de") != 200) state.SkipWithError("the word failed");
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = backend.rssMiB();
    state.counters["growth_MiB"] = backend.rssMiB() - before;
  }
}
BENCHMARK(OneGermanWord)->Iterations(1)->Unit(benchmark::kMillisecond);

void AfterTheFirstPronunciation(benchmark::State& state) {
  for (auto _ : state) {
    auto backend = std::make_unique<Backend>(Environment{},
                                             std::vector<std::string>{"--target", "ru", "--accent", "uk"});
    // An older build (QUORVELLE_BENCH_BACKEND_PROGRAM) that takes no such options runs without them.
    if (!backend->started()) backend = std::make_unique<Backend>(Environment{});
    if (!backend->started()) {
      state.SkipWithError("the backend did not start");
      return;
    }
    // Its engines open a second after it listens; the program's first hot key comes later than that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (childrenOf(backend->pid()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    const bool translated = backend->translate("house", "ru") == 200;
    const double firstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!translated || backend->get("/lookup/house?accent=uk") != 200 ||
        backend->get("/recordings/uk/house.wav") != 200) {
      state.SkipWithError("a request failed");
      return;
    }
    state.counters["first_translation_ms"] = firstMs;
    state.counters["rss_MiB"] = backend->rssMiB();
    state.counters["children"] = static_cast<double>(childrenOf(backend->pid()).size());
    state.counters["children_rss_MiB"] = backend->childrenRssMiB();
    state.counters["all_rss_MiB"] = backend->rssMiB() + backend->childrenRssMiB();
  }
}
BENCHMARK(AfterTheFirstPronunciation)->Iterations(1)->Unit(benchmark::kMillisecond);

// A session: lookups in both accents, recordings, English words into every target with a dictionary and
// words into English, sentences both ways between English and Spanish; then nothing for the idle time
// (QUORVELLE_BENCH_IDLE_SECONDS, 5 unless set; the backend's default is 300) and a quarter more, with a
// second's margin. Counters: the backend's RSS and its children (count, RSS) after the session and after
// the idle time. The budget after the idle time: the backend's RSS at most 40 MiB, no child left.
void IdleAfterWordsAndSentences(benchmark::State& state) {
  const char* setting = std::getenv("QUORVELLE_BENCH_IDLE_SECONDS");
  const int idle = setting != nullptr ? std::atoi(setting) : 5;
  const std::vector<std::string> words = {"house", "water", "book", "light", "bank",  "fast",   "spring",
                                          "good",  "cat",   "run",  "head",  "apple", "forget", "tree"};
  const std::vector<std::string> targets = {"de", "fr", "es", "ru", "it", "pt", "pl", "tr",
                                            "nl", "sv", "cs", "el", "ar", "hi", "id", "ja"};
  for (auto _ : state) {
    Backend backend(Environment{{"QUORVELLE_BACKEND_IDLE_SECONDS", std::to_string(idle)}});
    if (!backend.started()) {
      state.SkipWithError("the backend did not start");
      return;
    }
    int failed = 0;
    for (const std::string& word : words) {
      for (const char* accent : {"uk", "us"}) {
        failed += backend.get("/lookup/" + word + "?accent=" + accent) != 200;
        failed += backend.get("/recordings/" + std::string(accent) + "/" + word + ".wav") != 200;
      }
      for (const std::string& target : targets) backend.translate(word, target);  // some have no entry
    }
    for (const char* word : {"Haus", "maison", "casa", "libro", "dom", "boek", "hus"})
      backend.translate(word, "en");
    for (const char* sentence :
         {"The weather is nice today, so we are going to the park.",
          "My brother lives in a small house near the river.", "I have two dogs and a cat."}) {
      failed += backend.translate(sentence, "es") != 200;
    }
    for (const char* sentence :
         {"Mi hermano vive en una casa pequeña.", "Tengo dos perros.", "El tiempo es bueno hoy."}) {
      failed += backend.translate(sentence, "en") != 200;
    }
    if (failed > 0) state.SkipWithError("some requests failed");
    state.counters["rss_busy_MiB"] = backend.rssMiB();
    state.counters["children_busy"] = static_cast<double>(childrenOf(backend.pid()).size());
    state.counters["children_rss_busy_MiB"] = backend.childrenRssMiB();
    std::this_thread::sleep_for(std::chrono::milliseconds(idle * 1250 + 1000));
    state.counters["rss_idle_MiB"] = backend.rssMiB();
    state.counters["anon_idle_MiB"] = backend.anonMiB();
    state.counters["file_idle_MiB"] = statusMiB(backend.pid(), "RssFile:");
    state.counters["children_idle"] = static_cast<double>(childrenOf(backend.pid()).size());
    state.counters["children_rss_idle_MiB"] = backend.childrenRssMiB();
    state.counters["idle_s"] = idle;
  }
}
BENCHMARK(IdleAfterWordsAndSentences)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
