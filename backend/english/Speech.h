#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/Accent.h"

namespace quorvelle::backend {

using shared::Accent;

// English pronunciation by espeak-ng: the IPA of a word written as dictionaries write it, and the word
// spoken as a WAV file. UK English is British Received Pronunciation (espeak-ng's voice "en-gb-x-rp"), US
// English espeak-ng's "en-us".
//
// espeak-ng keeps one global state, and changing its voice leaks memory: each accent has an engine process
// of its own (`engineProgram`, EspeakEngine.h, run with the accent), which selects its voice once and then
// answers requests; calls for one accent are serialised, the two accents run side by side. An accent's
// engine starts with its first request (the one named at open() at once), one that dies is started again
// with the next request, and the engines end with this object or with the backend.
class Speech {
 public:
  // The engine program installed beside the running program (quorvelle-espeak beside quorvelle-backend).
  static std::filesystem::path engineBesideThisProgram();

  // Starts the engine of the accent `first`. Throws std::runtime_error with a plain sentence (naming the
  // package espeak-ng-data) when espeak-ng cannot start or has no voice for it, or the engine program cannot
  // be run.
  static std::unique_ptr<Speech> open(const std::filesystem::path& engineProgram = engineBesideThisProgram(),
                                      Accent first = Accent::uk);
  virtual ~Speech() = default;

  // The longest input spoken or transcribed, in bytes. Longer input, input that is not UTF-8 and input with
  // nothing to say give an empty result (ipa "" and wav ""), never a truncated one. An engine that does not
  // answer in time (stuck, or busy for long with an earlier request) makes ipa() and wav() throw
  // std::runtime_error with a plain sentence, so that no answer without them is kept as the word's.
  static constexpr std::size_t kMaxInputBytes = 64;

  // espeak-ng's IPA (as espeak_TextToPhonemes writes it) rewritten as dictionaries write it; `spelling` is
  // the word it came from (it tells a US flap spelled "d" from one spelled "t"). One-syllable words carry
  // no stress mark, as in most dictionaries.
  static std::string dictionaryStyle(std::string_view espeakIpa, Accent accent, std::string_view spelling);

  // Dictionary style: the stress mark at the start of the stressed syllable, "r" not "ɹ", "e" not "ɛ",
  // "æ", UK final "i" (happy /ˈhæpi/), no symbols outside the IPA; without slashes. Empty when espeak-ng
  // gives nothing.
  virtual std::string ipa(std::string_view word, Accent accent) = 0;
  // The word spoken in that accent: a RIFF WAV file, 16-bit mono PCM at espeak-ng's rate.
  virtual std::string wav(std::string_view word, Accent accent) = 0;

  // The engine processes' ids (UK, US); -1 for one not running (not asked yet, or ended).
  virtual std::vector<int> engineProcesses() = 0;
};

}  // namespace quorvelle::backend
