#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/english/Speech.h"
#include "tests/support/TestEnvironment.h"

namespace {

using quorvelle::backend::Accent;
using quorvelle::backend::Speech;

class SpeechEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { speech = Speech::open(QUORVELLE_ESPEAK_EXE).release(); }
  static void TearDownTestSuite() {
    delete speech;
    speech = nullptr;
  }
  static Speech* speech;
};
Speech* SpeechEngine::speech = nullptr;

TEST_F(SpeechEngine, IpaIsWrittenAsDictionariesWriteIt) {
  struct Case {
    const char* word;
    const char* uk;
    const char* us;
  };
  for (const Case& c : std::vector<Case>{
           {"house", "haʊs", "haʊs"},  // one syllable: no stress mark
           {"schedule", "ˈʃedjuːl", "ˈskedʒuːl"},
           {"computer", "kəmˈpjuːtə", "kəmˈpjuːtər"},
           {"water", "ˈwɔːtə", "ˈwɔːtər"},
           {"tomato", "təˈmɑːtəʊ", "təˈmeɪtoʊ"},
           {"hello", "həˈləʊ", "həˈloʊ"},
           {"serendipity", "ˌserənˈdɪpɪti", "ˌserənˈdɪpɪti"},
           {"cat", "kæt", "kæt"},
           {"ladder", "ˈlædə", "ˈlædər"},
           {"about", "əˈbaʊt", "əˈbaʊt"},
           {"extra", "ˈekstrə", "ˈekstrə"},
       }) {
    EXPECT_EQ(speech->ipa(c.word, Accent::uk), c.uk) << c.word;
    EXPECT_EQ(speech->ipa(c.word, Accent::us), c.us) << c.word;
  }
}

// The symbols an English transcription in dictionary style uses.
bool dictionarySymbol(char32_t c) {
  static constexpr std::u32string_view kAllowed = U"abdefhijklmnoprstuvwxzæɑɒɔəɜɪʊʌɡŋʃʒθðˈˌː \u0329\u0303";
  return kAllowed.find(c) != std::u32string_view::npos;
}

std::u32string decode(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      value = (value << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    }
    out.push_back(value);
    i += length;
  }
  return out;
}

// UK English is Received Pronunciation, US English General American, over the lexical sets where they
// differ: BATH (RP /ɑː/, US /æ/), TRAP (/æ/ in both), LOT (RP /ɒ/, US /ɑː/), GOAT (RP /əʊ/, US /oʊ/), the
// r after a vowel (RP silent, US spoken), and happY (/i/ in both).
TEST_F(SpeechEngine, UkIsReceivedPronunciationAndUsIsAmerican) {
  struct Case {
    const char* word;
    const char* uk;
    const char* us;
  };
  for (const Case& c : std::vector<Case>{
           // BATH
           {"bath", "bɑːθ", "bæθ"},
           {"dance", "dɑːns", "dæns"},
           {"after", "ˈɑːftə", "ˈæftər"},
           {"example", "ɪɡˈzɑːmpəl", "eɡˈzæmpəl"},
           {"ask", "ɑːsk", "æsk"},
           {"class", "klɑːs", "klæs"},
           // TRAP
           {"cat", "kæt", "kæt"},
           {"hand", "hænd", "hænd"},
           // LOT
           {"hot", "hɒt", "hɑːt"},
           {"stop", "stɒp", "stɑːp"},
           // GOAT
           {"go", "ɡəʊ", "ɡoʊ"},
           {"home", "həʊm", "hoʊm"},
           // r after a vowel
           {"car", "kɑː", "kɑːr"},
           {"bird", "bɜːd", "bɜːrd"},
           {"water", "ˈwɔːtə", "ˈwɔːtər"},
           {"near", "nɪə", "nɪr"},
           // happY
           {"city", "ˈsɪti", "ˈsɪti"},
       }) {
    EXPECT_EQ(speech->ipa(c.word, Accent::uk), c.uk) << c.word;
    EXPECT_EQ(speech->ipa(c.word, Accent::us), c.us) << c.word;
  }
}

// Each accent has an engine process of its own that keeps its voice: requests that alternate between the
// accents switch no voice (espeak-ng leaks memory with every switch), and an engine that dies is started
// again by the next request.
TEST_F(SpeechEngine, EachAccentKeepsAnEngineProcessOfItsOwn) {
  for (const Accent accent : {Accent::uk, Accent::us}) ASSERT_EQ(speech->ipa("go", accent).empty(), false);
  const std::vector<int> engines = speech->engineProcesses();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_GT(engines[0], 0);
  EXPECT_GT(engines[1], 0);
  EXPECT_NE(engines[0], engines[1]);
  for (const int pid : engines) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string parent;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:")) parent = line.substr(5);
    }
    EXPECT_EQ(std::stoi(parent), ::getpid()) << pid;
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(speech->ipa("bath", i % 2 == 0 ? Accent::uk : Accent::us), i % 2 == 0 ? "bɑːθ" : "bæθ");
  }
  EXPECT_EQ(speech->engineProcesses(), engines);

  ::kill(engines[1], SIGKILL);
  EXPECT_EQ(speech->ipa("go", Accent::us), "ɡoʊ");
  EXPECT_EQ(speech->ipa("go", Accent::uk), "ɡəʊ");
  const std::vector<int> after = speech->engineProcesses();
  EXPECT_EQ(after[0], engines[0]);
  EXPECT_NE(after[1], engines[1]);
  EXPECT_GT(after[1], 0);
}

TEST_F(SpeechEngine, IpaHasNoSymbolsOutsideTheIpa) {
  for (const char* word : {"house",     "schedule",     "button", "little", "university", "bird", "her",
                           "hurry",     "near",         "square", "genre",  "naïve",      "café", "rhythm",
                           "ice cream", "hello, world", "123",    "don't",  "well-known", "qzxv", "x",
                           "!!!",       "Ænima",        "city",   "quinoa", "strength"}) {
    for (const Accent accent : {Accent::uk, Accent::us}) {
      const std::string ipa = speech->ipa(word, accent);
      EXPECT_FALSE(ipa.empty()) << word;
      for (const char32_t c : decode(ipa)) {
        EXPECT_TRUE(dictionarySymbol(c))
            << word << " -> " << ipa << ": U+" << std::hex << static_cast<std::uint32_t>(c);
      }
    }
  }
}

TEST(SpeechDictionaryStyle, RewritesEspeakNotation) {
  struct Case {
    const char* espeak;
    Accent accent;
    const char* spelling;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"kəmpjˈuːtə", Accent::uk, "computer", "kəmˈpjuːtə"},           // over "pj", not "mpj"
           {"sˌɛɹəndˈɪpᵻɾi", Accent::us, "serendipity", "ˌserənˈdɪpɪti"},  // both marks; ᵻ; flap of a t
           {"stɹˈɛŋθən", Accent::uk, "strengthen", "ˈstreŋθən"},           // a three-consonant onset
           {"ɛkstɹˈiːm", Accent::uk, "extreme", "ekˈstriːm"},              // "kstr" is no onset, "str" is
           {"lˈæɾɚ", Accent::us, "ladder", "ˈlædər"},                      // a flap spelled d
           {"bˈʌʔn̩", Accent::us, "button", "ˈbʌtn̩"},                       // glottal stop; syllabic n
           {"ɐbˈaʊt", Accent::uk, "about", "əˈbaʊt"},                      // unstressed ɐ
           {"bˈɐt", Accent::uk, "but", "bʌt"},                             // stressed ɐ; one syllable
           {"bˈaθ", Accent::uk, "bath", "bæθ"},                            // UK a; aɪ and aʊ keep it
           {"nˈiə", Accent::uk, "near", "nɪə"},
           {"ˌaljʊmˈɪniəm", Accent::uk, "aluminium", "ˌæljʊˈmɪniəm"},  // unstressed iə is two vowels
           {"ɡɚɹˈɑːʒ", Accent::us, "garage", "ɡəˈrɑːʒ"},               // no second r before an r
           {"hɜː", Accent::us, "her", "hɜːr"},
           {"hˈɜːɹi", Accent::us, "hurry", "ˈhɜːri"},
           {"həlˈəʊ wˈɜːld", Accent::uk, "hello world", "həˈləʊ ˈwɜːld"},  // a phrase keeps its marks
           {"_!hˈaʊs1;|", Accent::uk, "house", "haʊs"},                    // espeak-ng's own marks go
           {"sɪŋˈɪŋ", Accent::uk, "", "sɪŋˈɪŋ"},                           // ŋ begins no syllable
           {"", Accent::uk, "", ""},
           {"h\xff\xfe", Accent::uk, "", ""},
       }) {
    EXPECT_EQ(Speech::dictionaryStyle(c.espeak, c.accent, c.spelling), c.expected) << c.espeak;
  }
}

struct Wav {
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t little(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
  }
  return value;
}

// The canonical 44-byte header this backend writes, checked field by field.
Wav parseWav(const std::string& file) {
  Wav wav;
  EXPECT_GE(file.size(), 44u);
  if (file.size() < 44) {
    return wav;
  }
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(little(file, 4, 4), file.size() - 8);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(little(file, 16, 4), 16u);
  wav.format = static_cast<std::uint16_t>(little(file, 20, 2));
  wav.channels = static_cast<std::uint16_t>(little(file, 22, 2));
  wav.sampleRate = little(file, 24, 4);
  EXPECT_EQ(little(file, 28, 4), wav.sampleRate * 2);
  EXPECT_EQ(little(file, 32, 2), 2u);
  wav.bitsPerSample = static_cast<std::uint16_t>(little(file, 34, 2));
  EXPECT_EQ(file.substr(36, 4), "data");
  const std::uint32_t dataBytes = little(file, 40, 4);
  EXPECT_EQ(dataBytes, file.size() - 44);
  for (std::size_t at = 44; at + 1 < file.size(); at += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(little(file, at, 2)));
  }
  return wav;
}

// libsndfile reading from memory, as the program's player reads a recording.
struct MemoryFile {
  const std::string* bytes;
  sf_count_t at = 0;
};

std::vector<std::int16_t> decodeWithSndfile(const std::string& file, SF_INFO& info) {
  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* user) -> sf_count_t {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
  };
  io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m->bytes->size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : size;
    m->at = std::clamp<sf_count_t>(base + offset, 0, size);
    return m->at;
  };
  io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t n = std::min(count, static_cast<sf_count_t>(m->bytes->size()) - m->at);
    std::memcpy(ptr, m->bytes->data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
  };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* user) -> sf_count_t { return static_cast<MemoryFile*>(user)->at; };
  MemoryFile memory{&file};
  info = SF_INFO{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &memory);
  EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
  if (sound == nullptr) {
    return {};
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_read_short(sound, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(sound);
  return samples;
}

TEST_F(SpeechEngine, WavIsTheWordSpokenAsMono16BitPcm) {
  for (const char* word : {"house", "serendipity", "a"}) {
    for (const Accent accent : {Accent::uk, Accent::us}) {
      const std::string file = speech->wav(word, accent);
      const Wav wav = parseWav(file);
      EXPECT_EQ(wav.format, 1) << word;
      EXPECT_EQ(wav.channels, 1) << word;
      EXPECT_EQ(wav.sampleRate, 22050u) << word;
      EXPECT_EQ(wav.bitsPerSample, 16) << word;
      const double seconds = static_cast<double>(wav.samples.size()) / 22050.0;
      EXPECT_GE(seconds, 0.2) << word;
      EXPECT_LE(seconds, 1.5) << word;
      int peak = 0;
      for (const std::int16_t s : wav.samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
      }
      EXPECT_GT(peak, 2000) << word << ": silent";

      SF_INFO info;
      const std::vector<std::int16_t> decoded = decodeWithSndfile(file, info);
      EXPECT_EQ(info.channels, 1);
      EXPECT_EQ(info.samplerate, 22050);
      EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      EXPECT_EQ(decoded, wav.samples) << word;
    }
  }
}

TEST_F(SpeechEngine, InputThatCannotBeAWordGivesNothing) {
  for (const std::string& word :
       std::vector<std::string>{std::string(10000, 'a'), std::string(Speech::kMaxInputBytes + 1, 'a'),
                                "hou\xff\xfese", "\xc0\xaf", "\xed\xa0\x80", "", "   ", "\n\t"}) {
    for (const Accent accent : {Accent::uk, Accent::us}) {
      EXPECT_EQ(speech->ipa(word, accent), "") << word.size();
      EXPECT_EQ(speech->wav(word, accent), "") << word.size();
    }
  }
  // The longest input accepted is spoken whole; a control character inside is a space.
  std::string longest = "supercalifragilisticexpialidocious ";
  while (longest.size() < Speech::kMaxInputBytes) {
    longest += "ab";
  }
  longest.resize(Speech::kMaxInputBytes);
  ASSERT_EQ(longest.size(), Speech::kMaxInputBytes);
  EXPECT_FALSE(speech->ipa(longest, Accent::uk).empty());
  EXPECT_FALSE(speech->wav(longest, Accent::us).empty());
  EXPECT_EQ(speech->ipa("ice\ncream", Accent::uk), speech->ipa("ice cream", Accent::uk));
}

TEST_F(SpeechEngine, CallsFromSeveralThreadsKeepTheirAccent) {
  const std::string uk = speech->ipa("tomato", Accent::uk);
  const std::string us = speech->ipa("tomato", Accent::us);
  ASSERT_NE(uk, us);
  // espeak-ng's recordings of one word vary by a few samples from call to call; the accents' differ by
  // tens of milliseconds.
  const auto ukBytes = static_cast<long>(speech->wav("tomato", Accent::uk).size());
  const auto usBytes = static_cast<long>(speech->wav("tomato", Accent::us).size());
  const long tolerance = std::abs(ukBytes - usBytes) / 4;
  ASSERT_GT(tolerance, 200);
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const bool useUk = (t + static_cast<std::size_t>(round)) % 2 == 0;
        const Accent accent = useUk ? Accent::uk : Accent::us;
        mismatches[t] += speech->ipa("tomato", accent) != (useUk ? uk : us);
        if (round % 5 == 0) {
          const auto bytes = static_cast<long>(speech->wav("tomato", accent).size());
          mismatches[t] += std::abs(bytes - (useUk ? ukBytes : usBytes)) > tolerance;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(SpeechOpen, WithoutEspeakDataIsAPlainErrorNamingThePackage) {
  // In a fresh process: espeak-ng starts once per process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const quorvelle::test::TempDir empty;
  EXPECT_EXIT(
      {
        ::setenv("ESPEAK_DATA_PATH", empty.path().c_str(), 1);
        try {
          Speech::open(QUORVELLE_ESPEAK_EXE);
        } catch (const std::runtime_error& e) {
          std::fprintf(stderr, "error: %s\n", e.what());
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "error: .*espeak-ng-data");
}

// The accent named at the start has its engine at once; the other's starts with its first request. An
// engine is the small engine program, which maps espeak-ng and none of the backend's libraries.
TEST(SpeechOpen, StartsTheOtherAccentsEngineWithItsFirstRequest) {
  const std::unique_ptr<Speech> speech = Speech::open(QUORVELLE_ESPEAK_EXE, Accent::us);
  std::vector<int> engines = speech->engineProcesses();
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0], -1);
  EXPECT_GT(engines[1], 0);
  EXPECT_EQ(speech->ipa("bath", Accent::uk), "bɑːθ");
  engines = speech->engineProcesses();
  EXPECT_GT(engines[0], 0);
  for (const int pid : engines) {
    const std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_EQ(std::filesystem::read_symlink(proc + "/exe"), std::filesystem::path(QUORVELLE_ESPEAK_EXE));
    std::ifstream maps(proc + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    EXPECT_NE(mapped.find("libespeak-ng"), std::string::npos);
    for (const char* library : {"libcurl", "libmicrohttpd", "libcld2"})
      EXPECT_EQ(mapped.find(library), std::string::npos) << library;
  }
}

// Without the engine program the error says which file cannot be run.
TEST(SpeechOpen, WithoutTheEngineProgramIsAPlainError) {
  try {
    Speech::open("/nonexistent/quorvelle-espeak");
    ADD_FAILURE() << "opened without an engine program";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/quorvelle-espeak cannot be run"), std::string::npos)
        << e.what();
  }
}

TEST(SpeechOpen, OpensAgainOnTheSameEngine) {
  const std::unique_ptr<Speech> first = Speech::open(QUORVELLE_ESPEAK_EXE);
  const std::unique_ptr<Speech> second = Speech::open(QUORVELLE_ESPEAK_EXE);
  EXPECT_EQ(first->ipa("computer", Accent::uk), second->ipa("computer", Accent::uk));
}

}  // namespace
