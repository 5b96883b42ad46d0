// Single English words translated by the backend's service in-process, as /translate answers them: the
// first word a new service translates (it opens the dictionaries, the German pivot's, the reverse
// dictionary and WordNet on the way: the popup's first entry after the backend starts), and a warm word
// into each of a few targets (each iteration a new word, so that the answer cache stays out). Both run once
// the large dictionaries' copies in short chunks are made (the backend makes them some seconds after it first
// opens a dictionary, then keeps them in the cache folder): the first run on a machine waits for them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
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
  static const char* const kTargets[] = {"de", "ru", "nl", "ja", "es"};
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
BENCHMARK(WordTranslationFirst)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(10);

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
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(static_cast<benchmark::IterationCount>(words().size()));

}  // namespace
