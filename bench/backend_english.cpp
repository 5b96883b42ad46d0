// The backend's English answers per word, in process: a WordNet definition (base form, every part of
// speech's first sense count, the gloss), the dictionary-style IPA and a spoken recording from espeak-ng.
// Each runs over a fixed list of words so that no single word's cost stands for all.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "backend/english/Speech.h"
#include "backend/english/WordNet.h"

namespace {

using quorvelle::backend::Accent;
using quorvelle::backend::Speech;
using quorvelle::backend::WordNet;

constexpr std::array<std::string_view, 8> kWords = {"house",    "ran",  "computer",    "better",
                                                    "schedule", "mice", "serendipity", "fast"};

void define(benchmark::State& state) {
  const std::unique_ptr<WordNet> wordNet = WordNet::open();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wordNet->define(kWords[i++ % kWords.size()]));
  }
}
BENCHMARK(define);

void defineUnknown(benchmark::State& state) {
  const std::unique_ptr<WordNet> wordNet = WordNet::open();
  for (auto _ : state) {
    benchmark::DoNotOptimize(wordNet->define("qzxvings"));
  }
}
BENCHMARK(defineUnknown);

void openWordNet(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(WordNet::open());
  }
}
BENCHMARK(openWordNet);

// Alternating accents: each goes to its own engine process.
void ipa(benchmark::State& state) {
  const std::unique_ptr<Speech> speech = Speech::open(QUORVELLE_BENCH_ESPEAK);
  std::size_t i = 0;
  for (auto _ : state) {
    const Accent accent = i % 2 == 0 ? Accent::uk : Accent::us;
    benchmark::DoNotOptimize(speech->ipa(kWords[i++ % kWords.size()], accent));
  }
}
BENCHMARK(ipa);

void ipaOneAccent(benchmark::State& state) {
  const std::unique_ptr<Speech> speech = Speech::open(QUORVELLE_BENCH_ESPEAK);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(speech->ipa(kWords[i++ % kWords.size()], Accent::uk));
  }
}
BENCHMARK(ipaOneAccent);

void wav(benchmark::State& state) {
  const std::unique_ptr<Speech> speech = Speech::open(QUORVELLE_BENCH_ESPEAK);
  std::size_t i = 0;
  for (auto _ : state) {
    const Accent accent = i % 2 == 0 ? Accent::uk : Accent::us;
    benchmark::DoNotOptimize(speech->wav(kWords[i++ % kWords.size()], accent));
  }
}
BENCHMARK(wav);

}  // namespace
