// The local backend as the program meets it: quorvelle-backend started as a process on its private socket,
// asked through the program's own LookupClient and HTTP transport. Each benchmark times one request and
// its answer; distinct words per iteration (from a list cycled through) keep the backend's answer cache
// out of the figure where the name says "uncached".
//
// Also reported, as counters of BackendStart: the time from starting the process to its first answer (a
// lookup that opens WordNet, espeak-ng and the dictionary), and its resident memory at rest after that.
// A process spawn on this machine (fork + exec of /bin/true, waited for) is measured beside it.
//
// Sentences offline (Apertium, English into Spanish): the first sentence a new backend answers (its pipeline
// starts with it), a warm sentence of 20 words (each iteration a new one: the answer cache stays out), and,
// as counters of ApertiumWarmSentence, the memory of the kept pipeline's processes (RSS added up, and PSS,
// which shares their common libraries out) and the backend's own RSS beside it.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "app/LookupClient.h"
#include "platform/HttpClient.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/CurlHttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LookupClientParts.h"
#include "tests/support/ProcFiles.h"
#include "tests/support/WaitingExecutor.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::vector<std::string>& words() {
  static const std::vector<std::string> kWords = {
      "house",   "water",   "table",  "window", "garden",  "letter",  "river",  "mountain",
      "street",  "city",    "friend", "school", "teacher", "money",   "market", "bread",
      "apple",   "winter",  "summer", "music",  "book",    "paper",   "answer", "question",
      "morning", "evening", "night",  "light",  "stone",   "glass",   "door",   "chair",
      "flower",  "forest",  "island", "ocean",  "bridge",  "station", "train",  "ticket"};
  return kWords;
}

struct Client : quorvelle::test::LookupClientParts {
  explicit Client(const std::string& base) : lookup(http, executor, geminiKey, base, "Rewrite the draft.") {}

  template <class T, class Call>
  bool await(Call call) {
    std::optional<quorvelle::LookupResult<T>> result;
    call([&](quorvelle::LookupResult<T> r) { result.emplace(std::move(r)); });
    executor.runUntil([&] { return result.has_value(); });
    return result && result->ok();
  }

  quorvelle::LookupClient lookup;
};

// One backend for the whole program run.
struct Backend {
  Backend() : Backend(true) {
    client->await<quorvelle::DictionaryEntry>(
        [&](auto done) { client->lookup.lookup("house", "uk", {}, done); });
    client->await<quorvelle::TranslationResult>(
        [&](auto done) { client->lookup.translate("house", "de", {}, done); });
    firstAnswerMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  // A backend only started: nothing asked yet.
  explicit Backend(bool /*bare*/) {
    static int serial = 0;
    folder = fs::temp_directory_path() /
             ("quorvelle-bench-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::create_directories(folder / "run");
    ::chmod((folder / "run").c_str(), 0700);
    socket = (folder / "run" / "backend.sock").string();
    started = std::chrono::steady_clock::now();
    process = std::make_unique<quorvelle::test::ChildProcess>(
        std::vector<std::string>{QUORVELLE_BENCH_BACKEND, "--socket", socket});
    process->waitForOutput("listening on");
    client = std::make_unique<Client>(platform::unixSocketURL(socket));
  }
  ~Backend() {
    client.reset();
    process.reset();
    fs::remove_all(folder);
  }
  double residentMiB() const { return memoryMiB(process->pid(), "status", "VmRSS:"); }
  static double memoryMiB(pid_t pid, const char* file, const char* key) {
    return quorvelle::test::procFigureMiB(pid, file, key);
  }
  // The backend's children: the kept pipelines' processes.
  std::vector<pid_t> children() const { return quorvelle::test::childrenOf(process->pid()); }
  bool sentence(const std::string& text) {
    return client->await<quorvelle::TranslationResult>(
        [&](auto done) { client->lookup.translate(text, "es", {}, done); });
  }
  static Backend& shared() {
    static Backend backend;
    return backend;
  }

  fs::path folder;
  std::string socket;
  std::unique_ptr<quorvelle::test::ChildProcess> process;
  std::unique_ptr<Client> client;
  std::chrono::steady_clock::time_point started;
  double firstAnswerMs = 0;
};

void BackendStart(benchmark::State& state) {
  Backend& backend = Backend::shared();
  for (auto _ : state) {
    // A process spawn, for scale.
    pid_t pid = 0;
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ);
    waitpid(pid, nullptr, 0);
  }
  state.counters["first_answer_ms"] = backend.firstAnswerMs;
  state.counters["rss_at_rest_MiB"] = backend.residentMiB();
}
BENCHMARK(BackendStart)->Unit(benchmark::kMillisecond)->Iterations(20);

void Lookup(benchmark::State& state) {
  Client& client = *Backend::shared().client;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& word = words()[i++ % words().size()];
    const bool ok = client.await<quorvelle::DictionaryEntry>(
        [&](auto done) { client.lookup.lookup(word, "uk", {}, done); });
    if (!ok) state.SkipWithError("lookup failed");
  }
}
BENCHMARK(Lookup)->Unit(benchmark::kMillisecond);

void WordTranslation(benchmark::State& state) {
  Client& client = *Backend::shared().client;
  const char* target = state.range(0) == 0 ? "de" : "ru";
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& word = words()[i++ % words().size()];
    client.await<quorvelle::TranslationResult>(
        [&](auto done) { client.lookup.translate(word, target, {}, done); });
  }
  state.SetLabel(target);
}
BENCHMARK(WordTranslation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each iteration a word whose recording was never made: synthesis, not the cache.
void RecordingUncached(benchmark::State& state) {
  Client& client = *Backend::shared().client;
  static int serial = 0;
  for (auto _ : state) {
    const std::string word = words()[static_cast<std::size_t>(serial) % words().size()];
    const std::string accent = (serial / static_cast<int>(words().size())) % 2 == 0 ? "us" : "uk";
    ++serial;
    const auto address = client.lookup.audioProxyURL(platform::unixSocketURL(Backend::shared().socket) +
                                                     "/recordings/" + accent + "/" + word + ".wav");
    platform::HttpRequest request;
    request.url = *address;
    std::optional<platform::HttpResult> result;
    client.http.send(request, client.executor, [&](platform::HttpResult r) { result = std::move(r); });
    client.executor.runUntil([&] { return result.has_value(); });
    if (!result || result->status != 200) state.SkipWithError("recording failed");
  }
}
BENCHMARK(RecordingUncached)->Unit(benchmark::kMillisecond)->Iterations(80);

// A 20-word sentence, a new one for each `serial`.
std::string twentyWords(int serial) {
  return "My brother and I walked to the market near the river on day " + std::to_string(serial) +
         " to buy fresh bread and fruit.";
}

// The first sentence a backend answers: the time from starting the process (counter from_start_ms) and the
// request alone (the iteration's time), with the pipeline starting in it.
void ApertiumFirstSentence(benchmark::State& state) {
  double fromStart = 0;
  double idleResident = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Backend fresh(true);
    idleResident = fresh.residentMiB();
    const auto asked = std::chrono::steady_clock::now();
    if (!fresh.sentence(twentyWords(0))) state.SkipWithError("the first sentence failed");
    const auto answered = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(answered - asked).count());
    fromStart += std::chrono::duration<double, std::milli>(answered - start).count();
  }
  state.counters["from_start_ms"] = fromStart / static_cast<double>(state.iterations());
  state.counters["idle_rss_MiB"] = idleResident;
}
BENCHMARK(ApertiumFirstSentence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void ApertiumWarmSentence(benchmark::State& state) {
  Backend& backend = Backend::shared();
  static int serial = 1;
  if (!backend.sentence(twentyWords(serial++))) state.SkipWithError("the first sentence failed");
  for (auto _ : state) {
    if (!backend.sentence(twentyWords(serial++))) state.SkipWithError("a sentence failed");
  }
  double rss = 0;
  double pss = 0;
  const auto processes = backend.children();
  for (const pid_t pid : processes) {
    rss += Backend::memoryMiB(pid, "status", "VmRSS:");
    pss += Backend::memoryMiB(pid, "smaps_rollup", "Pss:");
  }
  state.counters["pipeline_processes"] = static_cast<double>(processes.size());
  state.counters["pipeline_rss_MiB"] = rss;
  state.counters["pipeline_pss_MiB"] = pss;
  state.counters["backend_rss_MiB"] = backend.residentMiB();
}
BENCHMARK(ApertiumWarmSentence)->Unit(benchmark::kMillisecond);

}  // namespace
