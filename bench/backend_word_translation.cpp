// Single English words translated by the backend's service in-process, as /translate answers them: the
// first word a new service translates (it opens the dictionaries, the German pivot's, the reverse
// dictionary and WordNet on the way: the popup's first entry after the backend starts), and a warm word
// into each of a few targets (each iteration a new word, so that the answer cache stays out); Italian and
// Portuguese among them, which ask Spanish and Apertium's pairs from Spanish too. Both run once
// the large dictionaries' copies in short chunks are made (the backend makes them some seconds after it first
// opens a dictionary, then keeps them in the cache folder): the first run on a machine waits for them.
// WordTranslationTail times each of a few hundred common words (bench/word-quality/common-words.txt) one by
// one, each new to its service, and reports the distribution: the median, the 90th and 99th percentiles, the
// slowest word and which words were slowest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/Config.h"
#include "backend/dict/DictdDictionary.h"
#include "backend/service/Messages.h"
#include "backend/service/Service.h"

namespace {

using namespace quorvelle::backend;

const std::vector<std::string>& words() {
  static const std::vector<std::string> kWords = {
      "house",  "water",   "table",  "window",  "garden", "letter",   "river",   "mountain", "street",
      "city",   "friend",  "school", "teacher", "money",  "market",   "bread",   "apple",    "winter",
      "summer", "music",   "book",   "paper",   "answer", "question", "morning", "evening",  "night",
      "light",  "stone",   "glass",  "door",    "chair",  "flower",   "forest",  "island",   "ocean",
      "bridge", "station", "train",  "ticket",  "fast",   "spring",   "bank",    "bear",     "head",
      "hand",   "eye",     "heart",  "key",     "fire",   "cold",     "old",     "new",      "small"};
  return kWords;
}

Config offline() {
  Config config = Config::load("/nonexistent");  // the defaults and the environment only
  config.geminiSentences = false;
  return config;
}

// A service that has made its dictionaries' copies in short chunks (kept in the cache folder, as the
// backend does some seconds after it starts), so that what is timed is what a running backend does.
void makeCopies() {
  static const bool made = [] {
    Service service(offline(), "http://localhost");
    for (const char* target : {"de", "ru", "nl", "ja", "es"}) {
      (void)service.handle(
          Request{"POST", "/translate", {}, R"({"text":"word","target":")" + std::string(target) + R"("})"});
    }
    return DictdDictionary::waitForCopies(std::chrono::minutes(5));
  }();
  (void)made;
}

bool translate(Service& service, const std::string& word, const std::string& target) {
  const Answer answer = service.handle(
      Request{"POST", "/translate", {}, R"({"text":")" + word + R"(","target":")" + target + R"("})"});
  return answer.status == 200;
}

const char* targetOf(std::int64_t index) {
  // Italian and Portuguese also ask Spanish, and Apertium's pairs from Spanish into them; Czech asks Polish.
  static const char* const kTargets[] = {"de", "ru", "nl", "ja", "es", "it", "pt", "cs"};
  return kTargets[index];
}

// Each iteration a new service and its first word (a different one each time).
void WordTranslationFirst(benchmark::State& state) {
  const std::string target = targetOf(state.range(0));
  makeCopies();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<Service>(offline(), "http://localhost");
    state.ResumeTiming();
    benchmark::DoNotOptimize(translate(*service, words()[i++ % words().size()], target));
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  state.SetLabel(target);
}
BENCHMARK(WordTranslationFirst)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(10);

// A kept service, each iteration a word it has not translated yet.
void WordTranslationWarm(benchmark::State& state) {
  const std::string target = targetOf(state.range(0));
  makeCopies();
  Service service(offline(), "http://localhost");
  (void)translate(service, "word", target);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(translate(service, words()[i++ % words().size()], target));
  }
  state.SetLabel(target);
}
BENCHMARK(WordTranslationWarm)
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(words().size()));

// The common words, in the file's order.
const std::vector<std::string>& commonWords() {
  static const std::vector<std::string> kWords = [] {
    std::vector<std::string> words;
    std::ifstream in(QUORVELLE_COMMON_WORDS);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.front() != '#') words.push_back(line);
    }
    return words;
  }();
  return kWords;
}

// A kept service, each common word translated once and timed alone (the clock's wall time: a word read from
// the disk's cache is what the user waits for). Each iteration a new service, which has opened what a running
// backend opens for the program's target at its start (its dictionaries and its pivots'), and translated one
// other word.
void WordTranslationTail(benchmark::State& state) {
  const std::string target = targetOf(state.range(0));
  makeCopies();
  if (commonWords().empty()) {
    state.SkipWithError("no words in " QUORVELLE_COMMON_WORDS);
    return;
  }
  std::vector<std::pair<double, std::string>> times;  // milliseconds, word
  for (auto _ : state) {
    state.PauseTiming();
    auto service = std::make_unique<Service>(offline(), "http://localhost");
    service->openEngines({{target}, std::nullopt});
    (void)translate(*service, "word", target);
    state.ResumeTiming();
    for (const std::string& word : commonWords()) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(translate(*service, word, target));
      times.emplace_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), word);
    }
    state.PauseTiming();
    service.reset();
    state.ResumeTiming();
  }
  std::sort(times.begin(), times.end());
  const auto at = [&](double fraction) {
    return times[std::min(times.size() - 1,
                          static_cast<std::size_t>(fraction * static_cast<double>(times.size())))]
        .first;
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = times.back().first;
  std::string label = target + " slowest:";
  for (std::size_t i = 0; i < 5 && i < times.size(); ++i) {
    const auto& [ms, word] = times[times.size() - 1 - i];
    label += " " + word + " " + std::to_string(ms).substr(0, std::to_string(ms).find('.') + 2);
  }
  state.SetLabel(label);
}
BENCHMARK(WordTranslationTail)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
