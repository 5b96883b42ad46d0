#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quorvelle::backend {

enum class Accent { uk, us };

// English pronunciation by espeak-ng, in process: the IPA of a word written as dictionaries write it, and
// the word spoken as a WAV file. espeak-ng keeps one global state: calls are serialised inside.
class Speech {
 public:
  // Throws std::runtime_error with a plain sentence (naming the package espeak-ng-data) when espeak-ng
  // cannot start or has no English voice.
  static std::unique_ptr<Speech> open();
  virtual ~Speech() = default;

  // The longest input spoken or transcribed, in bytes. Longer input, input that is not UTF-8 and input with
  // nothing to say give an empty result (ipa "" and wav ""), never a truncated one.
  static constexpr std::size_t kMaxInputBytes = 64;

  // espeak-ng's IPA (as espeak_TextToPhonemes writes it) rewritten as dictionaries write it; `spelling` is
  // the word it came from (it tells a US flap spelled "d" from one spelled "t"). One-syllable words carry
  // no stress mark, as in most dictionaries.
  static std::string dictionaryStyle(std::string_view espeakIpa, Accent accent, std::string_view spelling);

  // Dictionary style: the stress mark at the start of the stressed syllable, "r" not "ɹ", "e" not "ɛ",
  // UK "æ", no symbols outside the IPA; without slashes. Empty when espeak-ng gives nothing.
  virtual std::string ipa(std::string_view word, Accent accent) = 0;
  // The word spoken in that accent: a RIFF WAV file, 16-bit mono PCM at espeak-ng's rate.
  virtual std::string wav(std::string_view word, Accent accent) = 0;
};

}  // namespace quorvelle::backend
