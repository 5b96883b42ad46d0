#include "backend/english/EspeakEngine.h"

#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/english/Speech.h"

namespace quorvelle::backend::espeak_engine {
namespace {

// espeak-ng's voice per accent: US English and British Received Pronunciation (espeak-ng's "en" voice has
// a northern BATH vowel: bath /baθ/).
const char* voiceName(Accent accent) {
  return accent == Accent::us ? "en-us" : "en-gb-x-rp";
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
}

std::string riffWav(const std::vector<std::int16_t>& samples, int sampleRate) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + dataBytes);
  out += "RIFF";
  appendLittleEndian(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  appendLittleEndian(out, 16, 4);                                          // fmt chunk size
  appendLittleEndian(out, 1, 2);                                           // PCM
  appendLittleEndian(out, 1, 2);                                           // mono
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate), 4);      // sample rate
  appendLittleEndian(out, static_cast<std::uint32_t>(sampleRate) * 2, 4);  // byte rate
  appendLittleEndian(out, 2, 2);                                           // block align
  appendLittleEndian(out, 16, 2);                                          // bits per sample
  out += "data";
  appendLittleEndian(out, dataBytes, 4);
  for (const std::int16_t sample : samples) {
    appendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
  }
  return out;
}

// The backend's end of the connection is a socket (a socket pair's: EspeakEngine.h).
bool readAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

int collectSamples(short* samples, int count, espeak_EVENT* events) {
  if (samples != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), samples, samples + count);
  }
  return 0;
}

// espeak-ng's IPA of the text, clause by clause, as espeak_TextToPhonemes writes it.
std::string espeakIpa(const std::string& text) {
  std::string raw;
  // One call per clause: espeak-ng moves the pointer on, and sets it to null at the end.
  const void* at = text.c_str();
  for (int clause = 0; at != nullptr && clause < 64; ++clause) {
    const char* phonemes = espeak_TextToPhonemes(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
    if (phonemes == nullptr) {
      break;
    }
    if (*phonemes != '\0') {
      if (!raw.empty()) {
        raw += ' ';
      }
      raw += phonemes;
    }
  }
  return raw;
}

std::string espeakWav(const std::string& text, int sampleRate) {
  std::vector<std::int16_t> samples;
  if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples) !=
          EE_OK ||
      samples.empty()) {
    return {};
  }
  return riffWav(samples, sampleRate);
}

}  // namespace

int serve(std::string_view accentName) {
  const std::optional<Accent> named = shared::accentNamed(accentName);
  if (!named) {
    return 2;
  }
  const Accent accent = *named;
  // Answers go out on a descriptor of their own, and stdout goes where stderr goes: nothing espeak-ng might
  // print can fall between two answers.
  const int answers = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (answers < 0 || ::dup2(2, 1) < 0) {
    return 1;
  }
  const auto fail = [answers](const std::string& sentence) {
    writeAll(answers, frame('e', sentence));
    return 1;
  };
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) {
    return fail(
        "espeak-ng cannot start: its data files are missing or unreadable. Install the package "
        "espeak-ng-data.");
  }
  espeak_SetSynthCallback(collectSamples);
  // The voice is selected here, once, for the life of this process.
  if (espeak_SetVoiceByName(voiceName(accent)) != EE_OK) {
    return fail(std::string("espeak-ng has no English voice \"") + voiceName(accent) +
                "\". Install the package espeak-ng-data.");
  }
  if (!writeAll(answers, frame('r', std::to_string(rate)))) {
    return 1;
  }
  for (;;) {
    std::array<char, 5> header{};
    if (!readAll(0, header.data(), header.size())) {
      return 0;  // the backend closed its end
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header.data() + 1, sizeof length);
    if (length > Speech::kMaxInputBytes) {
      return 1;
    }
    std::string text(length, '\0');
    if (!readAll(0, text.data(), text.size())) {
      return 0;
    }
    std::string answer;
    if (header[0] == 'i') {
      answer = espeakIpa(text);
    } else if (header[0] == 'w') {
      answer = espeakWav(text, rate);
    } else {
      return 1;
    }
    if (!writeAll(answers, frame('a', answer))) {
      return 0;
    }
  }
}

}  // namespace quorvelle::backend::espeak_engine
