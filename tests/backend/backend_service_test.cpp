// The local backend as a user's program meets it: the real quorvelle-backend process on its private
// socket, the real engines (WordNet, espeak-ng, the dictionaries installed from Debian), asked through the
// program's own LookupClient and HTTP transport.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "app/LookupClient.h"
#include "platform/HttpClient.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/CurlHttpClient.h"
#include "tests/backend/RunningBackend.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"
#include "tests/support/ProcFiles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitingExecutor.h"

namespace {

using quorvelle::DictionaryEntry;
using quorvelle::LookupClient;
using quorvelle::LookupResult;
using quorvelle::TranslationResult;
using quorvelle::test::ChildProcess;
using quorvelle::test::pipelineOf;
using quorvelle::test::ProgramSide;
using quorvelle::test::RunningBackend;
using quorvelle::test::WaitingExecutor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string encodeQuery(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0) {
      out.push_back(ch);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

class BackendServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new RunningBackend(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(backend_->started()) << backend_->process().output(); }

  template <class T, class Call>
  LookupResult<T> await(Call call) {
    std::optional<LookupResult<T>> result;
    call([&](LookupResult<T> r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    return result.value_or(quorvelle::LookupError::server("no completion"));
  }
  LookupResult<TranslationResult> translate(const std::string& text, const std::string& target) {
    return await<TranslationResult>([&](auto done) { client.translate(text, target, {}, done); });
  }
  LookupResult<DictionaryEntry> lookup(const std::string& word, const std::string& accent) {
    return await<DictionaryEntry>([&](auto done) { client.lookup(word, accent, {}, done); });
  }
  platform::HttpResult get(const std::string& pathAndQuery) {
    platform::HttpRequest request;
    request.url = backend_->base() + pathAndQuery;
    request.timeout = 10s;
    return send(std::move(request));
  }
  platform::HttpResult post(const std::string& path, std::string body) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = backend_->base() + path;
    request.headers.set("Content-Type", "application/json");
    request.body = std::move(body);
    request.timeout = 10s;
    return send(std::move(request));
  }
  platform::HttpResult send(platform::HttpRequest request) {
    std::optional<platform::HttpResult> result;
    http.send(std::move(request), executor, [&](platform::HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    return result.value_or(platform::HttpResult());
  }
  // The envelope's error of a failed answer; "" when it succeeded or is not an envelope.
  static std::string errorOf(const platform::HttpResult& result) {
    const auto json = nlohmann::json::parse(result.body, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.value("success", true)) return "";
    return json.value("error", "");
  }

  static inline RunningBackend* backend_ = nullptr;
  ProgramSide program;
  WaitingExecutor& executor = program.executor;
  platform::CurlHttpClient& http = program.http;
  LookupClient client = program.client(backend_->base());
};

// Once it listens, the backend opens what the program's first requests need on a thread of its own, before
// any request: WordNet, the voice of the accent the program names and the dictionaries into its target, so
// that the first popup waits for none of them. The other accent's engine starts with its first lookup.
TEST(BackendStartTest, OpensWhatTheFirstRequestsNeedOnceItListens) {
  RunningBackend backend({"--target", "de", "--accent", "us"});
  ASSERT_TRUE(backend.started());
  const std::string proc = "/proc/" + std::to_string(backend.process().pid());
  const auto mapped = [&](const std::string& part) {
    std::ifstream in(proc + "/maps");
    const std::string maps{std::istreambuf_iterator<char>(in), {}};
    return maps.find(part) != std::string::npos;
  };
  const auto open = [&](const std::string& part) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) {
      if (std::filesystem::read_symlink(fd.path(), error).string().find(part) != std::string::npos)
        return true;
    }
    return false;
  };
  // The engines' accents, in the order they started.
  const auto engines = [&] {
    std::vector<std::string> accents;
    for (const pid_t child : quorvelle::test::childrenOf(backend.process().pid())) {
      std::ifstream in("/proc/" + std::to_string(child) + "/cmdline");
      const std::string line{std::istreambuf_iterator<char>(in), {}};
      if (line.starts_with(std::string("quorvelle-espeak\0", 17))) accents.push_back(line.substr(17, 2));
    }
    return accents;
  };
  const auto ready = [&] {
    return mapped("/wordnet/data.noun") && open("freedict-eng-deu.index") && !engines().empty();
  };
  const auto deadline = std::chrono::steady_clock::now() + quorvelle::test::kStateDeadline;
  while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(mapped("/wordnet/data.noun"));
  EXPECT_TRUE(open("freedict-eng-deu.index"));
  EXPECT_FALSE(open("freedict-eng-fra.index"));
  EXPECT_EQ(engines(), std::vector<std::string>{"us"});
  // The backend itself speaks through its engines only, and loads libcurl for an online engine only.
  EXPECT_FALSE(mapped("libespeak-ng"));
  EXPECT_FALSE(mapped("libcurl"));

  ProgramSide program;
  const LookupClient client = program.client(backend.base());
  std::optional<LookupResult<DictionaryEntry>> entry;
  client.lookup("bath", "uk", {}, [&](auto result) { entry.emplace(std::move(result)); });
  ASSERT_TRUE(program.executor.runUntil([&] { return entry.has_value(); }));
  ASSERT_TRUE(entry->ok());
  EXPECT_EQ(entry->value().ipa, "/bɑːθ/");
  auto accents = engines();
  std::sort(accents.begin(), accents.end());
  EXPECT_EQ(accents, (std::vector<std::string>{"uk", "us"}));
}

TEST_F(BackendServiceTest, TranslatesSingleWordsFromTheInstalledDictionaries) {
  struct Case {
    const char* word;
    const char* target;
    const char* first;  // the first translation the answer gives
  };
  const Case cases[] = {
      {"house", "ru", "дом"},     {"house", "de", "Haus"}, {"house", "fr", "maison"},
      {"house", "es", "casa"},    {"house", "it", "casa"}, {"water", "de", "Wasser"},
      {"Houses", "de", "Häuser"},  // a capital: the entry of the word as written in lower case
      {"mice", "fr", "souris"},    // no entry of its own: its base form's ("mouse")
      {"house.", "nl", "huis"},    // the full stop a selection takes along
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.target);
    const auto result = translate(c.word, c.target);
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    const std::string& text = result.value().translated;
    EXPECT_EQ(text.substr(0, text.find(';')), c.first) << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << text;  // no grammar tags left
  }
  // Several senses, the common one first.
  const auto russian = translate("house", "ru");
  ASSERT_TRUE(russian.ok());
  EXPECT_TRUE(russian.value().translated.starts_with("дом; ")) << russian.value().translated;
  // A word the English-French dictionary lacks, through German, which the answer says beside the
  // translation, never inside it.
  const auto french = translate("serendipity", "fr");
  ASSERT_TRUE(french.ok()) << french.error().errorDescription();
  // The common word before the slang "coup de bol" (Glück's "chance" in Debian 12's dictionaries, "bonheur"
  // in Debian 13's).
  EXPECT_TRUE(french.value().translated.starts_with("chance; ") ||
              french.value().translated.starts_with("bonheur; "))
      << french.value().translated;
  EXPECT_EQ(french.value().translated.find("German"), std::string::npos) << french.value().translated;
  EXPECT_EQ(french.value().through, (TranslationResult::Pivot{"German", "Glück"}));
  EXPECT_EQ(french.value().engine, std::nullopt);  // the dictionaries translated it
  EXPECT_EQ(russian.value().through, std::nullopt);
}

// Sentences offline through Apertium, and quick translate from a language the text tells.
TEST_F(BackendServiceTest, TranslatesSentencesOfflineAndTextFromAnyLanguageIntoEnglish) {
  const auto spanish = translate("The weather is nice today, so we are going to the park.", "es");
  ASSERT_TRUE(spanish.ok()) << spanish.error().errorDescription();
  EXPECT_EQ(spanish.value().translated, "El tiempo es bueno hoy, así que estamos yendo al parque.");
  EXPECT_EQ(spanish.value().engine, "Apertium");

  struct Case {
    const char* text;
    const char* translated;
  };
  const Case intoEnglish[] = {
      // A Spanish sentence through Apertium.
      {"Mi hermano vive en una casa pequeña.", "My brother lives in a small house."},
      {"  Hoy hace buen tiempo, así que vamos al parque.\n",
       "Today it does good time, so we go to the park."},
      // English comes back as it is; so do numbers.
      {"The weather is nice today.", "The weather is nice today."},
      {"good morning", "good morning"},
      {"house", "house"},
      {"12:30, 4 × 5", "12:30, 4 × 5"},
      // A single foreign word through the dictionary from its language into English (its first sense).
      {"perro", "dog"},
      {"Fenster", "window"},
      {"maison", "house"},
      {"Zeitung", "newspaper"},
  };
  for (const Case& c : intoEnglish) {
    SCOPED_TRACE(c.text);
    const auto result = translate(c.text, "en");
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    const std::string& text = result.value().translated;
    EXPECT_EQ(text.substr(0, text.find(';')), c.translated) << text;  // a word's first sense
  }
  // Text already in the target language comes back as it is.
  const auto russian = translate("Привет, как дела?", "ru");
  ASSERT_TRUE(russian.ok()) << russian.error().errorDescription();
  EXPECT_EQ(russian.value().translated, "Привет, как дела?");
}

// A stage of a kept pipeline killed between two requests: the next request starts it again and answers.
TEST_F(BackendServiceTest, APipelineKilledBetweenRequestsIsStartedAgain) {
  ASSERT_TRUE(translate("The cat is black.", "es").ok());
  const char* sentences[] = {"The bird sings in the tree.", "The house is very old.",
                             "We live in a big city."};
  const char* expected[] = {"El pájaro canta en el árbol.", "La casa es muy vieja.",
                            "Vivimos en una ciudad grande."};
  for (int i = 0; i < 3; ++i) {
    const auto stages = pipelineOf(backend_->process().pid(), "eng-spa");
    ASSERT_GE(stages.size(), 8u);
    // The first stage, one in the middle, the last.
    const pid_t victim = i == 0 ? stages.front() : i == 1 ? stages[stages.size() / 2] : stages.back();
    SCOPED_TRACE("killed stage " + std::to_string(victim));
    ASSERT_TRUE(quorvelle::test::HeldProcess::childOf(backend_->process().pid(), victim).signal(SIGKILL));
    const auto result = translate(sentences[i], "es");
    ASSERT_TRUE(result.ok()) << result.error().errorDescription();
    EXPECT_EQ(result.value().translated, expected[i]);
    const auto restarted = pipelineOf(backend_->process().pid(), "eng-spa");
    EXPECT_EQ(restarted.size(), stages.size());
    EXPECT_EQ(std::find(restarted.begin(), restarted.end(), victim), restarted.end());
  }
}

TEST_F(BackendServiceTest, SaysWhichEnginesTranslateSentences) {
  const auto spanish = get("/status?target=es&format=text");
  // (The Spanish-Italian and Spanish-Portuguese pairs, installed for words into Italian and Portuguese,
  // translate sentences too.)
  EXPECT_NE(spanish.body.find("\nSentences into Spanish: Apertium from English, Italian and Portuguese.\n"),
            std::string::npos)
      << spanish.body;
  const auto english = get("/status?target=en&format=text");
  EXPECT_NE(english.body.find("\nSentences into English: Apertium from Spanish.\n"), std::string::npos)
      << english.body;
  EXPECT_TRUE(english.body.starts_with("Words into English: FreeDict from Spanish, French, German,"))
      << english.body;
  const auto german = get("/status?target=de&format=text");
  EXPECT_NE(german.body.find("\nSentences into German: none; to translate them, enter your Gemini API key in "
                             "Settings, under Refining, or name a local model (chatAddress) in "
                             "~/.config/quorvelle/backend.json.\n"),
            std::string::npos)
      << german.body;
  // No key is asked for here: refining is said to need one, or a model of the user's, not to have one.
  EXPECT_NE(german.body.find("\nRefining: Gemini ("), std::string::npos) << german.body;
  EXPECT_NE(
      german.body.find(") once your Gemini API key is entered in Settings, under Refining, or a language "
                       "model of your own named in ~/.config/quorvelle/backend.json (chatAddress).\n"),
      std::string::npos)
      << german.body;
  const auto json = nlohmann::json::parse(get("/status?target=es").body, nullptr, false);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["data"]["sentenceEngines"], nlohmann::json::array({"Apertium"}));
  EXPECT_EQ(nlohmann::json::parse(get("/status?target=de").body)["data"]["sentenceEngines"],
            nlohmann::json::array());
}

TEST_F(BackendServiceTest, SaysPlainlyWhatItCannotTranslate) {
  struct Case {
    std::string text;
    const char* target;
    const char* says;
  };
  const std::string offline =
      " need an online engine or a local model: enter your Gemini API key in Settings, under Refining, or "
      "name a local model (chatAddress) in ~/.config/quorvelle/backend.json; offline, sentences translate "
      "only between English "
      "and Spanish, between Spanish and Portuguese and between Spanish and Italian.";
  const Case cases[] = {
      {"The weather is nice today.", "de", "Sentences from English into German"},
      {"Das Wetter ist heute schön, also gehen wir in den Park.", "en", "Sentences from German into English"},
      {"Das Wetter ist heute schön.", "es", "Sentences from German into Spanish"},
      {"Привет, как дела?", "en", "Sentences from Russian into English"},
      {"Fensterbrettkante", "en", "No translation of \"Fensterbrettkante\" from German into English"},
      {"house", "uk", "There is no dictionary into Ukrainian"},
      {"qzxvbnm", "de", "No translation of \"qzxvbnm\" into German"},
      {"house", "xx", "\"xx\" is not a target language"},
      {std::string(100'000, 'a') + " b", "de", "That text is too long to translate at once (100002 bytes"},
      {std::string(10'000, 'a'), "de", "The language of this text could not be told"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " -> " + c.target);
    const auto result = translate(c.text, c.target);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().errorDescription().starts_with(c.says)) << result.error().errorDescription();
  }
  // What works offline, and how to translate the rest, in the same sentence.
  for (const auto& [text, target] :
       {std::pair{"The weather is nice today.", "de"},
        std::pair{"Das Wetter ist heute schön, also gehen wir in den Park.", "en"}}) {
    EXPECT_TRUE(translate(text, target).error().errorDescription().ends_with(offline))
        << translate(text, target).error().errorDescription();
  }
  const auto refined =
      await<quorvelle::RefineResult>([&](auto done) { client.refine("i has wrote", "", "en", {}, done); });
  ASSERT_FALSE(refined.ok());
  EXPECT_TRUE(refined.error().errorDescription().starts_with("Refining needs your Gemini API key"))
      << refined.error().errorDescription();
}

TEST_F(BackendServiceTest, LooksUpDefinitionsIpaRecordingsAndTheDictionaryPage) {
  const auto house = lookup("house", "uk");
  ASSERT_TRUE(house.ok()) << house.error().errorDescription();
  ASSERT_TRUE(house.value().definition && house.value().ipa && house.value().audioUrl &&
              house.value().pageUrl);
  EXPECT_NE(house.value().definition->find("dwelling"), std::string::npos) << *house.value().definition;
  EXPECT_EQ(*house.value().ipa, "/haʊs/");
  EXPECT_EQ(*house.value().pageUrl, "https://dictionary.cambridge.org/dictionary/english/house");

  struct Case {
    const char* word;
    const char* accent;
    const char* ipa;
    const char* page;  // the base form's page
  };
  const Case cases[] = {
      {"schedule", "us", "/ˈskedʒuːl/", "schedule"},
      {"ran", "uk", nullptr, "run"},
      {"mice", "us", nullptr, "mouse"},
      {"Houses", "us", nullptr, "house"},
      // Contractions: WordNet has none, espeak-ng says them.
      {"can't", "uk", nullptr, "cannot"},
      {"don’t", "us", nullptr, "do"},
      {"they're", "uk", nullptr, "they"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.accent);
    const auto entry = lookup(c.word, c.accent);
    ASSERT_TRUE(entry.ok()) << entry.error().errorDescription();
    ASSERT_TRUE(entry.value().ipa && entry.value().pageUrl);
    if (c.ipa != nullptr) {
      EXPECT_EQ(*entry.value().ipa, c.ipa);
    }
    EXPECT_EQ(*entry.value().pageUrl,
              std::string("https://dictionary.cambridge.org/dictionary/english/") + c.page);
    const std::string& ipa = *entry.value().ipa;
    EXPECT_EQ(ipa.find("ɹ"), std::string::npos) << ipa;
  }
  const auto wont = lookup("won't", "uk");
  ASSERT_TRUE(wont.ok() && wont.value().definition);
  EXPECT_EQ(*wont.value().definition, "Short for \"will not\".");
  const auto im = lookup("i'm", "uk");  // the program asks in lower case; the pronoun is "I"
  ASSERT_TRUE(im.ok() && im.value().definition);
  EXPECT_EQ(*im.value().definition, "Short for \"I am\".");
  const auto possessive = lookup("dog's", "uk");  // not "dog is"
  EXPECT_FALSE(possessive.ok());
  const auto nonsense = lookup("qzxvbnm", "uk");
  ASSERT_FALSE(nonsense.ok());
  EXPECT_EQ(nonsense.error().errorDescription(), "No dictionary entry for \"qzxvbnm\".");
}

// The recording an entry names plays through the backend's audio address as a WAV file that the program's
// player decodes (libsndfile): a voice of a plausible length, not silence.
TEST_F(BackendServiceTest, RecordingsAreWavFilesOfTheSpokenWord) {
  for (const char* accent : {"uk", "us"}) {
    SCOPED_TRACE(accent);
    const auto entry = lookup("serendipity", accent);
    ASSERT_TRUE(entry.ok() && entry.value().audioUrl);
    const auto address = client.audioProxyURL(*entry.value().audioUrl);
    ASSERT_TRUE(address);
    platform::HttpRequest request;
    request.url = *address;
    const auto reply = send(request);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get("Content-Type"), "audio/wav");
    EXPECT_TRUE(reply.headers.get("Cache-Control").has_value());

    struct Memory {
      const std::string& bytes;
      sf_count_t at = 0;
    } memory{reply.body};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* m) { return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* m) {
      auto* mem = static_cast<Memory*>(m);
      const sf_count_t size = static_cast<sf_count_t>(mem->bytes.size());
      mem->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? mem->at + offset : size + offset;
      return mem->at;
    };
    io.read = [](void* out, sf_count_t count, void* m) {
      auto* mem = static_cast<Memory*>(m);
      const sf_count_t left = std::max<sf_count_t>(0, static_cast<sf_count_t>(mem->bytes.size()) - mem->at);
      const sf_count_t n = std::min(count, left);
      std::memcpy(out, mem->bytes.data() + mem->at, static_cast<std::size_t>(n));
      mem->at += n;
      return n;
    };
    io.write = [](const void*, sf_count_t, void*) { return sf_count_t{0}; };
    io.tell = [](void* m) { return static_cast<Memory*>(m)->at; };
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    EXPECT_GT(seconds, 0.4);
    EXPECT_LT(seconds, 3.0);
    int loud = 0;
    for (const short s : samples) loud += std::abs(s) > 1000 ? 1 : 0;
    EXPECT_GT(loud, static_cast<int>(samples.size() / 10));
  }
}

// A recording's address is decoded once, at its own address as through /audio: a word with "%" plays from
// both, and an escape inside the word is not decoded a second time into another word.
TEST_F(BackendServiceTest, RecordingAddressesAreDecodedOnce) {
  const std::string own = backend_->base() + "/recordings/uk/";
  for (const std::string& file : {std::string("100%25.wav"), std::string("%2541.wav")}) {
    for (const std::string& path : {"/recordings/uk/" + file, "/audio?src=" + encodeQuery(own + file)}) {
      SCOPED_TRACE(path);
      const auto reply = get(path);
      ASSERT_TRUE(reply.ok()) << reply.error->message;
      EXPECT_EQ(reply.status, 200) << errorOf(reply);
      EXPECT_EQ(reply.headers.get("Content-Type"), "audio/wav");
    }
  }
  // The word "%41" is spoken as written ("percent forty-one"), not as the letter "A".
  const auto letter = get("/recordings/uk/a.wav");
  const auto escaped = get("/recordings/uk/%2541.wav");
  ASSERT_TRUE(letter.ok() && escaped.ok());
  EXPECT_GT(escaped.body.size(), letter.body.size() * 2);
}

// The backend plays only its own recordings: it is never a proxy that fetches what a caller names.
TEST_F(BackendServiceTest, RefusesBadInputWithAPlainSentence) {
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    const char* says;
  };
  const std::string own = backend_->base() + "/recordings/uk/";
  const Case cases[] = {
      {"GET", "/audio?src=https%3A%2F%2Fexample.org%2Fa.wav", "", 403, "Only this backend's own recordings"},
      {"GET", "/audio?src=file%3A%2F%2F%2Fetc%2Fpasswd", "", 403, "Only this backend's own recordings"},
      {"GET", "/audio?src=" + encodeQuery(own + "..%2F..%2Fetc%2Fpasswd.wav"), "", 400, ""},
      {"GET", "/recordings/uk/..%2F..%2Fetc.wav", "", 400, ""},
      {"GET", "/lookup/%FF%FE?accent=uk", "", 400, "The word is not valid UTF-8 text."},
      {"GET", "/lookup/" + std::string(10'000, 'a') + "?accent=uk", "", 400, "That is too long to be a word"},
      {"GET", "/lookup/house?accent=fr", "", 400, "The accent must be uk or us."},
      {"POST", "/translate", "{not json", 400, "The request is not a JSON object."},
      {"POST", "/translate", "{\"text\": \"house\"}", 400, "A translation needs \"text\" and \"target\""},
      {"POST", "/translate", "{\"text\": 5, \"target\": \"de\"}", 400, "A translation needs"},
      {"POST", "/translate", "{\"text\": \"ho\\udc00use\", \"target\": \"de\"}", 400, ""},
      {"POST", "/translate", std::string(2u << 20, ' '), 413,
       "The request is larger than this backend accepts"},
      {"GET", "/translate", "", 405, "Use POST for /translate."},
      {"GET", "/nothing", "", 404, "There is no /nothing here."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path.substr(0, 60) + " " + c.body.substr(0, 40));
    const auto reply = c.method == "GET" ? get(c.path) : post(c.path, c.body);
    ASSERT_TRUE(reply.ok()) << reply.error->message;
    EXPECT_EQ(reply.status, c.status);
    const std::string error = errorOf(reply);
    EXPECT_FALSE(error.empty()) << reply.body.substr(0, 200);
    EXPECT_TRUE(error.starts_with(c.says)) << error;
  }
  // Still serving.
  EXPECT_TRUE(lookup("house", "uk").ok());
}

// What the run command prints at start: the engines that serve the target language, and what is missing.
TEST_F(BackendServiceTest, SaysWhichEnginesServeATargetLanguage) {
  const auto german = get("/status?target=de&format=text");
  EXPECT_EQ(german.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(
      german.body.starts_with("Words into German: FreeDict English-German (dict-freedict-eng-deu).\n"))
      << german.body;
  EXPECT_NE(german.body.find("Definitions: WordNet (wordnet-base)"), std::string::npos) << german.body;
  const auto korean = get("/status?target=ko&format=text");
  EXPECT_TRUE(
      korean.body.starts_with("Words into Korean: no dictionary in Debian's archive covers Korean.\n"))
      << korean.body;
}

// A client that connects and says nothing, or hangs up halfway through its request, holds up nobody else.
TEST_F(BackendServiceTest, SlowAndClosedClientsHoldUpNobody) {
  const auto connectRaw = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, backend_->socket().c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
  };
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(connectRaw());
  const int halfway = connectRaw();
  const std::string partial = "POST /translate HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"te";
  ASSERT_EQ(::write(halfway, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  ::close(halfway);
  const auto result = translate("house", "de");
  EXPECT_TRUE(result.ok());
  for (const int fd : silent) ::close(fd);
}

// Only the backend's user can reach it: the socket's folder is closed to others and the socket is the
// user's alone. A process of another user is refused by the system before the backend sees it.
TEST_F(BackendServiceTest, AnotherUsersProcessCannotConnect) {
  struct stat folder = {};
  ASSERT_EQ(::stat(fs::path(backend_->socket()).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat socket = {};
  ASSERT_EQ(::stat(backend_->socket().c_str(), &socket), 0);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  EXPECT_EQ(socket.st_uid, ::geteuid());

  if (::geteuid() != 0)
    GTEST_SKIP() << "becoming another user needs root; the modes above are what refuses them";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, backend_->socket().c_str(), sizeof(address.sun_path) - 1);
    const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::_exit(connected == 0 ? 1 : errno == EACCES ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: connected; 2: refused for another reason; 3: could not become nobody";
}

// A second backend on the same socket does not take it over; one in a folder open to others does not start.
TEST_F(BackendServiceTest, DoesNotListenWhereOthersCouldAnswerInItsPlace) {
  ChildProcess second({QUORVELLE_BACKEND_EXE, "--socket", backend_->socket()});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.output().find("already answers"), std::string::npos) << second.output();
  EXPECT_TRUE(lookup("house", "uk").ok());

  const fs::path open = fs::temp_directory_path() / ("quorvelle-open-" + std::to_string(::getpid()));
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  ChildProcess refused({QUORVELLE_BACKEND_EXE, "--socket", (open / "backend.sock").string()});
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.output().find("open to other users"), std::string::npos) << refused.output();
  fs::remove_all(open);
}

// Backends started at the same moment for the same socket, again and again: each time exactly one listens
// and answers there, and the others say that one already answers and end.
TEST(BackendStartTest, OfBackendsStartedAtOnceExactlyOneWinsTheSocket) {
  const fs::path folder = fs::temp_directory_path() / ("quorvelle-at-once-" + std::to_string(::getpid()));
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove_all(folder);
    fs::create_directories(folder / "run");
    ::chmod((folder / "run").c_str(), 0700);
    const std::string socket = (folder / "run" / "backend.sock").string();
    std::vector<std::unique_ptr<ChildProcess>> backends;
    for (int i = 0; i < 3; ++i)
      backends.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{QUORVELLE_BACKEND_EXE, "--socket", socket}));
    int listening = 0;
    int refused = 0;
    ChildProcess* winner = nullptr;
    for (auto& backend : backends) {
      ASSERT_TRUE(backend->waitForOutput("quorvelle-backend: ")) << backend->output();
      if (backend->output().find("listening on " + socket) != std::string::npos) {
        ++listening;
        winner = backend.get();
      } else {
        EXPECT_EQ(backend->wait(), 1) << backend->output();
        EXPECT_NE(backend->output().find("Another quorvelle-backend already answers on " + socket),
                  std::string::npos)
            << backend->output();
        ++refused;
      }
    }
    ASSERT_EQ(listening, 1);
    EXPECT_EQ(refused, 2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
        << "the winner is unreachable";
    ::close(fd);
    winner->signal(SIGTERM);
    EXPECT_EQ(winner->wait(), 0);
  }
  fs::remove_all(folder);
}

// A dictionary that is missing is named, with the package that installs it.
// A backend whose espeak-ng engine program is not beside it says so in --check, and a lookup says which
// file cannot be run.
TEST(BackendStartTest, WithoutItsEngineProgramSaysWhatIsMissing) {
  const fs::path alone = fs::temp_directory_path() / ("quorvelle-alone-" + std::to_string(::getpid()));
  fs::create_directories(alone);
  const fs::path executable = alone / "quorvelle-backend";
  fs::copy_file(QUORVELLE_BACKEND_EXE, executable, fs::copy_options::overwrite_existing);
  ChildProcess check({executable.string(), "--check"});
  EXPECT_EQ(check.wait(), 0);
  EXPECT_NE(check.output().find("IPA and spoken words: none: " + (alone / "quorvelle-espeak").string() +
                                " is missing; reinstall quorvelle."),
            std::string::npos)
      << check.output();
  {
    RunningBackend backend({}, executable.string());
    ASSERT_TRUE(backend.started()) << backend.process().output();
    ProgramSide program;
    const LookupClient client = program.client(backend.base());
    std::optional<LookupResult<DictionaryEntry>> entry;
    client.lookup("house", "uk", {}, [&](auto result) { entry.emplace(std::move(result)); });
    ASSERT_TRUE(program.executor.runUntil([&] { return entry.has_value(); }));
    // The entry keeps its definition, without IPA; its recording names what is missing.
    ASSERT_TRUE(entry->ok()) << entry->error().errorDescription();
    EXPECT_TRUE(entry->value().definition && !entry->value().definition->empty());
    EXPECT_FALSE(entry->value().ipa);
    ASSERT_TRUE(entry->value().audioUrl);
    const auto address = client.audioProxyURL(*entry->value().audioUrl);
    ASSERT_TRUE(address);
    platform::HttpRequest request;
    request.url = *address;
    std::optional<platform::HttpResult> recording;
    program.http.send(std::move(request), program.executor,
                      [&](platform::HttpResult result) { recording = std::move(result); });
    ASSERT_TRUE(program.executor.runUntil([&] { return recording.has_value(); }));
    ASSERT_TRUE(recording->ok());
    EXPECT_EQ(recording->status, 500);
    EXPECT_NE(recording->body.find((alone / "quorvelle-espeak").string() + " cannot be run"),
              std::string::npos)
        << recording->body;
  }
  fs::remove_all(alone);
}

TEST(BackendDictionariesTest, AMissingDictionaryNamesItsPackage) {
  const fs::path empty = fs::temp_directory_path() / ("quorvelle-nodict-" + std::to_string(::getpid()));
  fs::create_directories(empty);
  const quorvelle::test::ScopedEnvironment environment{{"QUORVELLE_BACKEND_DICTIONARIES", empty.string()}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const LookupClient client = program.client(backend.base());
  struct Case {
    const char* target;
    const char* packages;
  };
  for (const Case& c : {Case{"de", "install dict-freedict-eng-deu."},
                        Case{"ru", "install mueller7-dict and dict-freedict-eng-rus."}}) {
    const auto result = program.translate(client, "house", c.target);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().errorDescription().ends_with(c.packages)) << result.error().errorDescription();
  }
  fs::remove_all(empty);
}

}  // namespace

namespace {

// Over TCP, for a backend shared by a team, only with a token: requests without it are refused, the
// program's client sends it, and the recordings play without it.
TEST(BackendOverTcpTest, AnswersOnlyRequestsThatCarryItsToken) {
  ChildProcess weak({QUORVELLE_BACKEND_EXE, "--socket", "/nonexistent/x.sock", "--listen", "127.0.0.1:0",
                     "--token", "short"});
  EXPECT_EQ(weak.wait(), 2);
  EXPECT_NE(weak.output().find("needs a token of at least 16 characters"), std::string::npos)
      << weak.output();

  const std::string token = "a-team-token-of-some-length";
  RunningBackend backend({"--listen", "127.0.0.1:0", "--token", token});
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ASSERT_TRUE(backend.process().waitForOutput(" too (TCP")) << backend.process().output();
  const std::string& said = backend.process().output();
  const auto at = said.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  const std::string address = said.substr(at + 13, said.find(' ', at + 13) - (at + 13));
  const std::string base = "http://" + address;

  ProgramSide program;
  const auto refused = program.translate(program.client(base), "house", "de");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().errorDescription(), "This backend answers only requests that carry its token.");
  EXPECT_FALSE(program.translate(program.client(base, token + "x"), "house", "de").ok());
  const auto translated = program.translate(program.client(base, token), "house", "de");
  ASSERT_TRUE(translated.ok()) << translated.error().errorDescription();
  EXPECT_TRUE(translated.value().translated.starts_with("Haus"));

  platform::HttpRequest recording;
  recording.url = base + "/recordings/uk/house.wav";
  std::optional<platform::HttpResult> played;
  program.http.send(recording, program.executor, [&](platform::HttpResult r) { played = std::move(r); });
  ASSERT_TRUE(program.executor.runUntil([&] { return played.has_value(); }));
  EXPECT_EQ(played->status, 200);
}

}  // namespace

namespace {

// A stage that stops answering (stopped with SIGSTOP, as a stage stuck in a loop would be to the backend):
// the request fails after the bound with one plain sentence, the stuck pipeline is ended, and the next
// request starts a new one. Nothing runs before the first sentence.
TEST(BackendSentencesTest, AHungPipelineIsEndedAfterTheBound) {
  const quorvelle::test::ScopedEnvironment environment{{"QUORVELLE_BACKEND_SENTENCE_SECONDS", "2"}};
  RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  ProgramSide program;
  const LookupClient client = program.client(backend.base());
  ASSERT_TRUE(program.translate(client, "house", "es").ok());
  EXPECT_TRUE(pipelineOf(backend.process().pid(), "eng-spa").empty());

  ASSERT_TRUE(program.translate(client, "The cat is black.", "es").ok());
  const auto stages = pipelineOf(backend.process().pid(), "eng-spa");
  ASSERT_GE(stages.size(), 8u);
  // Held, the stuck one and the others: what is looked at below is theirs, whoever has their ids since.
  std::vector<quorvelle::test::HeldProcess> held;
  for (const pid_t pid : stages)
    held.push_back(quorvelle::test::HeldProcess::childOf(backend.process().pid(), pid));
  const auto& stuck = held[held.size() / 2];
  ASSERT_TRUE(stuck.signal(SIGSTOP));
  ASSERT_TRUE(quorvelle::test::waitUntil([&] { return stuck.state() == 'T'; }, "the stage stopped"));
  const auto hung = program.translate(client, "I have two dogs.", "es");
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().errorDescription(),
            "Apertium gave no answer from English into Spanish within 2 seconds and was stopped; it starts "
            "again with the next request.");
  // Ended and reaped: no process of that pipeline is left.
  for (const auto& stage : held) EXPECT_TRUE(stage.collected()) << stage.pid();
  EXPECT_TRUE(pipelineOf(backend.process().pid(), "eng-spa").empty());

  const auto again = program.translate(client, "I have two dogs.", "es");
  ASSERT_TRUE(again.ok()) << again.error().errorDescription();
  EXPECT_EQ(again.value().translated, "Tengo dos perros.");
  // The other direction was never used: it never started.
  EXPECT_TRUE(pipelineOf(backend.process().pid(), "spa-eng").empty());
}

}  // namespace
