// Lookups in the installed dictd dictionaries: the index bisected in its mapping, the entry's chunks inflated
// or taken from the cache. The first iterations fault the pages in; the medians are the warm cost.
#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <string>

#include "backend/dict/DictdDictionary.h"
#include "backend/dict/WordTranslation.h"

namespace {

using quorvelle::backend::DictdDictionary;

std::unique_ptr<DictdDictionary> installed(const std::string& name) {
  return DictdDictionary::open("/usr/share/dictd/" + name + ".index",
                               "/usr/share/dictd/" + name + ".dict.dz");
}

void lookup(benchmark::State& state, const std::string& name, const std::string& word) {
  auto dictionary = installed(name);
  for (auto _ : state) benchmark::DoNotOptimize(dictionary->lookup(word));
}

void BM_EngDeuHouse(benchmark::State& state) {
  lookup(state, "freedict-eng-deu", "house");
}
void BM_EngDeuMissing(benchmark::State& state) {
  lookup(state, "freedict-eng-deu", "qwertzuiop");
}
void BM_EngDeuRun(benchmark::State& state) {
  lookup(state, "freedict-eng-deu", "run");
}  // 38 entries
void BM_Mueller7House(benchmark::State& state) {
  lookup(state, "mueller7", "house");
}
void BM_Mueller7HouseCleaned(benchmark::State& state) {
  auto dictionary = installed("mueller7");
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvelle::backend::muellerTranslations(dictionary->lookup("house")[0]));
}
// A different word each time, each entry's chunk inflated anew: the cost of a word not asked for lately.
void BM_EngDeuFreshWords(benchmark::State& state) {
  auto dictionary = installed("freedict-eng-deu");
  static const char* const kWords[] = {"apple",  "bread",  "cheese",   "dance",  "earth",  "field",
                                       "glass",  "heart",  "island",   "jacket", "kettle", "ladder",
                                       "mirror", "needle", "orange",   "pencil", "queen",  "river",
                                       "silver", "tiger",  "umbrella", "valley", "window", "yellow"};
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dictionary = installed("freedict-eng-deu");  // an empty chunk cache
    state.ResumeTiming();
    benchmark::DoNotOptimize(dictionary->lookup(kWords[next++ % std::size(kWords)]));
  }
}
void BM_OpenEngDeu(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(installed("freedict-eng-deu"));
}

BENCHMARK(BM_EngDeuHouse)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_EngDeuMissing)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_EngDeuRun)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Mueller7House)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_Mueller7HouseCleaned)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_EngDeuFreshWords)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_OpenEngDeu)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
