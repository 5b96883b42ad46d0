// The backend's answer cache over many distinct words, as a day of use fills it: each of 20,000 English
// words (WordNet's nouns, in their file's order) is looked up, translated into Russian and, for every
// recording_every'th word, its recording made, through the backend's own request handling; once more
// without the cache (cache:0), for what the rest of the backend adds. Reported as counters: the process's
// private memory (MiB: written, and file pages read that no other process shares) before the first word and
// after every 5,000, and what the cache counts its entries at. The cache's bound (32 MiB) must hold for what
// the process really holds: the written memory after 20,000 words stays within the bound of the memory before
// the first word plus what the cache counts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "backend/common/Config.h"
#include "backend/service/Messages.h"
#include "backend/service/Service.h"

namespace {

using quorvelle::backend::Config;
using quorvelle::backend::Request;
using quorvelle::backend::Service;

constexpr std::size_t kWords = 20000;

// The first `count` single-word nouns of WordNet, letters only.
std::vector<std::string> nouns(std::size_t count) {
  std::ifstream index("/usr/share/wordnet/index.noun");
  std::vector<std::string> words;
  std::string line;
  while (words.size() < count && std::getline(index, line)) {
    if (line.empty() || line[0] == ' ') continue;
    const std::string word = line.substr(0, line.find(' '));
    if (word.size() < 2 || word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos)
      continue;
    words.push_back(word);
  }
  return words;
}

// This process's pages that no other process shares (MiB): `Private_Dirty` (what it wrote: the heap, the
// cache among it) or `Private_Clean` (files it alone has mapped and read: the dictionaries' and WordNet's
// pages, which the kernel takes back when it needs them).
double privateMiB(const std::string& kind) {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  long kib = 0;
  while (std::getline(in, line)) {
    if (line.starts_with(kind + ":")) kib += std::stol(line.substr(line.find(':') + 1));
  }
  return static_cast<double>(kib) / 1024;
}

void record(benchmark::State& state, const std::string& when) {
  state.counters["dirty_MiB_" + when] = privateMiB("Private_Dirty");
  state.counters["clean_MiB_" + when] = privateMiB("Private_Clean");
}

void BM_TwentyThousandWords(benchmark::State& state) {
  const std::vector<std::string> words = nouns(kWords);
  if (words.size() < kWords) {
    state.SkipWithError("WordNet's noun index has too few words (install wordnet-base)");
    return;
  }
  const auto recordingEvery = static_cast<std::size_t>(state.range(0));
  Config config;
  // Without the cache: what the rest of the backend (dictionary and WordNet caches, espeak-ng) adds.
  if (state.range(1) == 0) config.cacheEntries = 0;
  for (auto _ : state) {
    Service service(config, "http://localhost");
    // Everything opened once (dictionaries, WordNet, espeak-ng) before the figures start.
    (void)service.handle(Request{"GET", "/lookup/word", {{"accent", "us"}}, ""});
    (void)service.handle(Request{"GET", "/recordings/us/word.wav", {}, ""});
    (void)service.handle(Request{"POST", "/translate", {}, R"({"text":"word","target":"ru"})"});
    record(state, "0");
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string& word = words[i];
      benchmark::DoNotOptimize(service.handle(Request{"GET", "/lookup/" + word, {{"accent", "us"}}, ""}));
      benchmark::DoNotOptimize(
          service.handle(Request{"POST", "/translate", {}, R"({"text":")" + word + R"(","target":"ru"})"}));
      if (i % recordingEvery == 0)
        benchmark::DoNotOptimize(service.handle(Request{"GET", "/recordings/us/" + word + ".wav", {}, ""}));
      if ((i + 1) % 5000 == 0) record(state, std::to_string(i + 1));
    }
    state.counters["cache_counted_MiB"] = static_cast<double>(service.cachedBytes()) / (1 << 20);
    state.counters["cache_entries"] = static_cast<double>(service.cachedEntries());
  }
}
BENCHMARK(BM_TwentyThousandWords)
    ->ArgNames({"recording_every", "cache"})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
