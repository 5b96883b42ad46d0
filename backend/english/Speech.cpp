#include "backend/english/Speech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvelle::backend {
namespace {

// ---- UTF-8 ----

// The code points of valid UTF-8 (no overlong forms, surrogates or values past U+10FFFF); nothing otherwise.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1;
      value = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      value = lead & 0x1f;
      minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      value = lead & 0x0f;
      minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      value = lead & 0x07;
      minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) {
        return std::nullopt;
      }
      value = (value << 6) | (next & 0x3f);
    }
    if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return std::nullopt;
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The text espeak-ng is given: valid UTF-8 within the size limit, control characters as spaces, trimmed.
// Nothing when no such text is left.
std::optional<std::string> speakable(std::string_view word) {
  if (word.size() > Speech::kMaxInputBytes || !decodeUtf8(word)) {
    return std::nullopt;
  }
  std::string text(word);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      c = ' ';
    }
  }
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::nullopt;
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// ---- Dictionary-style IPA ----

constexpr std::u32string_view kVowels = U"aæɑɒɔəɜɪʊʌeiouɐɛᵻɚɝyøœɵɘɯɤɨʉ";
constexpr std::u32string_view kConsonants = U"bdfhjklmnprstvwzɡgŋʃʒθðçxʔɬʍɲʎɣβcɟqʁʀɫɾɹ";
constexpr char32_t kPrimary = U'ˈ';
constexpr char32_t kSecondary = U'ˌ';
constexpr char32_t kLong = U'ː';
constexpr char32_t kSyllabic = U'\u0329';  // combining vertical line below
constexpr char32_t kNasal = U'\u0303';     // combining tilde

// Consonant clusters that can begin an English syllable, as written after the rewrite below.
constexpr std::array<std::u32string_view, 50> kOnsets = {
    U"pl", U"pr", U"pj",  U"bl",  U"br",  U"bj",  U"tr",  U"tj",  U"tw",  U"dr",  U"dj", U"dw", U"kl",
    U"kr", U"kj", U"kw",  U"ɡl",  U"ɡr",  U"ɡj",  U"ɡw",  U"fl",  U"fr",  U"fj",  U"θr", U"θw", U"θj",
    U"vj", U"mj", U"nj",  U"hj",  U"sp",  U"st",  U"sk",  U"sm",  U"sn",  U"sl",  U"sw", U"sf", U"ʃr",
    U"tʃ", U"dʒ", U"spl", U"spr", U"spj", U"str", U"stj", U"skr", U"skw", U"skl", U"skj"};

enum class Kind { vowel, consonant, stress, space };

struct Segment {
  Kind kind;
  std::u32string text;
  bool syllabic = false;  // a consonant that is a syllable's nucleus (n̩)
};

bool isOnset(const std::vector<Segment>& segments, std::size_t from, std::size_t to) {
  if (from == to) {
    return true;
  }
  std::u32string cluster;
  for (std::size_t i = from; i < to; ++i) {
    cluster += segments[i].text;
  }
  if (to - from == 1 && cluster.size() == 1) {
    return cluster != U"ŋ";
  }
  return std::find(kOnsets.begin(), kOnsets.end(), cluster) != kOnsets.end();
}

// US espeak-ng writes a flap (ɾ) for both t and d between vowels: dictionaries write the letter.
std::u32string flapLetter(std::string_view spelling) {
  const bool t = spelling.find_first_of("tT") != std::string_view::npos;
  const bool d = spelling.find_first_of("dD") != std::string_view::npos;
  return d && !t ? U"d" : U"t";
}

std::vector<Segment> segment(const std::u32string& ipa, Accent accent, std::string_view spelling) {
  std::vector<Segment> out;
  for (std::size_t i = 0; i < ipa.size(); ++i) {
    const char32_t c = ipa[i];
    const char32_t next = i + 1 < ipa.size() ? ipa[i + 1] : U'\0';
    const bool stressed = !out.empty() && out.back().kind == Kind::stress;
    if (c == kPrimary || c == kSecondary) {
      out.push_back({Kind::stress, std::u32string(1, c)});
    } else if (c == U' ' || c == U'-') {
      if (!out.empty() && out.back().kind != Kind::space) {
        out.push_back({Kind::space, U" "});
      }
    } else if (c == kLong || c == kNasal || c == kSyllabic) {
      if (!out.empty() && out.back().kind != Kind::stress && out.back().kind != Kind::space) {
        out.back().text.push_back(c);
        out.back().syllabic = out.back().syllabic || c == kSyllabic;
      }
    } else if (kVowels.find(c) != std::u32string_view::npos) {
      std::u32string text(1, c);
      if (c == U'ɛ') {
        text = U"e";
      } else if (c == U'ᵻ') {
        text = U"ɪ";
      } else if (c == U'ɐ') {
        text = stressed ? U"ʌ" : U"ə";
      } else if (c == U'ɚ') {
        text = next == U'ɹ' || next == U'r' ? U"ə" : U"ər";  // the r begins the next syllable
      } else if (c == U'ɝ') {
        text = U"ɜːr";
      } else if (c == U'a' && next != U'ɪ' && next != U'ʊ') {
        text = U"æ";
      } else if (c == U'i' && next == U'ə' && stressed && accent == Accent::uk) {
        // The UK NEAR vowel; unstressed "iə" is two syllables ("aluminium").
        text = U"ɪ";
      } else if (c == U'ɜ' && accent == Accent::us && next == kLong) {
        // The US NURSE vowel is r-coloured; espeak-ng writes it without the r unless one follows.
        const char32_t after = i + 2 < ipa.size() ? ipa[i + 2] : U'\0';
        if (after != U'ɹ' && after != U'r') {
          out.push_back({Kind::vowel, U"ɜːr"});
          ++i;
          continue;
        }
      }
      // A vowel written in two letters (ər) ends in a consonant letter, but it stays one nucleus.
      out.push_back({Kind::vowel, text});
    } else if (kConsonants.find(c) != std::u32string_view::npos) {
      std::u32string text(1, c);
      if (c == U'ɹ') {
        text = U"r";
      } else if (c == U'ɾ' || c == U'ʔ') {
        text = c == U'ʔ' ? U"t" : flapLetter(spelling);
      } else if (c == U'g') {
        text = U"ɡ";
      }
      out.push_back({Kind::consonant, text});
    }
    // Anything else (pause marks "_", digits, espeak-ng's own symbols) is not IPA and is left out.
  }
  while (!out.empty() && (out.back().kind == Kind::space || out.back().kind == Kind::stress)) {
    out.pop_back();
  }
  return out;
}

// Moves each stress mark from before its vowel to the start of its syllable: left over the consonants
// before the vowel that can begin an English syllable (the longest such cluster).
void moveStressToOnsets(std::vector<Segment>& segments) {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].kind != Kind::stress) {
      continue;
    }
    std::size_t runStart = i;
    while (runStart > 0 && segments[runStart - 1].kind == Kind::consonant &&
           !segments[runStart - 1].syllabic) {
      --runStart;
    }
    std::size_t onset = runStart;
    while (!isOnset(segments, onset, i)) {
      ++onset;
    }
    if (onset < i) {
      Segment mark = segments[i];
      segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i));
      segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(onset), mark);
    }
  }
}

// Drops the stress mark of a single word with one syllable, as dictionaries do ("house", not "ˈhouse"). A
// phrase keeps its marks: they tell which of its words is stressed.
void unstressMonosyllable(std::vector<Segment>& segments) {
  int nuclei = 0;
  bool inVowel = false;
  for (const Segment& s : segments) {
    if (s.kind == Kind::space) {
      return;
    }
    if ((s.kind == Kind::vowel && !inVowel) || s.syllabic) {
      ++nuclei;
    }
    inVowel = s.kind == Kind::vowel;
  }
  if (nuclei <= 1) {
    std::erase_if(segments, [](const Segment& s) { return s.kind == Kind::stress; });
  }
}

// ---- espeak-ng ----

// espeak-ng keeps one global state: every call goes through this lock, and it is initialised once.
struct Engine {
  std::mutex mutex;
  bool started = false;
  int sampleRate = 0;
  std::string voice;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

int collectSamples(short* samples, int count, espeak_EVENT* events) {
  if (samples != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
    auto* out = static_cast<std::vector<std::int16_t>*>(events->user_data);
    out->insert(out->end(), samples, samples + count);
  }
  return 0;
}

const char* voiceName(Accent accent) {
  return accent == Accent::us ? "en-us" : "en";
}

// Under the engine's lock.
bool selectVoice(Engine& e, Accent accent) {
  const char* name = voiceName(accent);
  if (e.voice == name) {
    return true;
  }
  if (espeak_SetVoiceByName(name) != EE_OK) {
    e.voice.clear();
    return false;
  }
  e.voice = name;
  return true;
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

class EspeakSpeech final : public Speech {
 public:
  std::string ipa(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    std::string raw;
    {
      Engine& e = engine();
      std::lock_guard lock(e.mutex);
      if (!selectVoice(e, accent)) {
        return {};
      }
      // One call per clause: espeak-ng moves the pointer on, and sets it to null at the end.
      const void* at = text->c_str();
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
    }
    return dictionaryStyle(raw, accent, *text);
  }

  std::string wav(std::string_view word, Accent accent) override {
    const std::optional<std::string> text = speakable(word);
    if (!text) {
      return {};
    }
    std::vector<std::int16_t> samples;
    int rate = 0;
    {
      Engine& e = engine();
      std::lock_guard lock(e.mutex);
      if (!selectVoice(e, accent)) {
        return {};
      }
      const espeak_ERROR result = espeak_Synth(text->c_str(), text->size() + 1, 0, POS_CHARACTER, 0,
                                               espeakCHARS_UTF8, nullptr, &samples);
      if (result != EE_OK) {
        return {};
      }
      rate = e.sampleRate;
    }
    if (samples.empty()) {
      return {};
    }
    return riffWav(samples, rate);
  }
};

}  // namespace

std::string Speech::dictionaryStyle(std::string_view espeakIpa, Accent accent, std::string_view spelling) {
  std::optional<std::u32string> decoded = decodeUtf8(espeakIpa);
  if (!decoded) {
    return {};
  }
  std::vector<Segment> segments = segment(*decoded, accent, spelling);
  moveStressToOnsets(segments);
  unstressMonosyllable(segments);
  std::string out;
  for (const Segment& s : segments) {
    for (const char32_t c : s.text) {
      appendUtf8(out, c);
    }
  }
  return out;
}

std::unique_ptr<Speech> Speech::open() {
  Engine& e = engine();
  std::lock_guard lock(e.mutex);
  if (!e.started) {
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
      throw std::runtime_error(
          "espeak-ng cannot start: its data files are missing or unreadable. Install the package "
          "espeak-ng-data.");
    }
    espeak_SetSynthCallback(collectSamples);
    e.started = true;
    e.sampleRate = rate;
    e.voice.clear();
  }
  for (const Accent accent : {Accent::us, Accent::uk}) {
    if (!selectVoice(e, accent)) {
      throw std::runtime_error(std::string("espeak-ng has no English voice \"") + voiceName(accent) +
                               "\". Install the package espeak-ng-data.");
    }
  }
  return std::make_unique<EspeakSpeech>();
}

}  // namespace quorvelle::backend
