#pragma once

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

  // Dictionary style: the stress mark at the start of the stressed syllable, "r" not "ɹ", "e" not "ɛ",
  // UK "æ", no symbols outside the IPA; without slashes. Empty when espeak-ng gives nothing.
  virtual std::string ipa(std::string_view word, Accent accent) = 0;
  // The word spoken in that accent: a RIFF WAV file, 16-bit mono PCM at espeak-ng's rate.
  virtual std::string wav(std::string_view word, Accent accent) = 0;
};

}  // namespace quorvelle::backend
