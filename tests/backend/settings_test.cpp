// The backend's settings: each read from the settings file under its key and from the environment under
// its variable (which wins), checked the same way from both, and listed by --help with its default. The
// keys and variables are what users' settings files and scripts name, so they are spelled out here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/Address.h"
#include "backend/common/Config.h"
#include "tests/support/ScopedEnvironment.h"

namespace quorvelle::backend {
namespace {

namespace fs = std::filesystem;
using quorvelle::test::ScopedEnvironment;

struct SettingCase {
  const char* key;
  const char* variable;
  const char* json;      // the value in the settings file
  const char* text;      // the variable's value
  const char* fileSays;  // the value read from the file, as `show` gives it
  const char* variableSays;
  std::function<std::string(const Config&)> show;
};

const std::vector<SettingCase>& settingCases() {
  static const std::vector<SettingCase> cases = {
      {"socket", "QUORVELLE_BACKEND_SOCKET", R"("/run/a.sock")", "/run/b.sock", "/run/a.sock", "/run/b.sock",
       [](const Config& c) { return c.socket.string(); }},
      {"listen", "QUORVELLE_BACKEND_LISTEN", R"("127.0.0.1:1")", "127.0.0.1:2", "127.0.0.1:1", "127.0.0.1:2",
       [](const Config& c) { return c.listen; }},
      {"token", "QUORVELLE_BACKEND_TOKEN", R"("a")", "b", "a", "b", [](const Config& c) { return c.token; }},
      {"dictionaries", "QUORVELLE_BACKEND_DICTIONARIES", R"("/d1")", "/d2", "/d1", "/d2",
       [](const Config& c) { return c.dictionaries.string(); }},
      {"wordnet", "QUORVELLE_BACKEND_WORDNET", R"("/w1")", "/w2", "/w1", "/w2",
       [](const Config& c) { return c.wordnet.string(); }},
      {"wordEngines", "QUORVELLE_BACKEND_WORD_ENGINES", R"(["freedict"])", "freedict,,mueller", "freedict",
       "freedict mueller",
       [](const Config& c) {
         std::string out;
         for (const auto& e : c.wordEngines) out += (out.empty() ? "" : " ") + e;
         return out;
       }},
      {"cacheEntries", "QUORVELLE_BACKEND_CACHE_ENTRIES", "0", "1000000", "0", "1000000",
       [](const Config& c) { return std::to_string(c.cacheEntries); }},
      {"apertiumModes", "QUORVELLE_BACKEND_APERTIUM_MODES", R"("/m1")", "/m2", "/m1", "/m2",
       [](const Config& c) { return c.apertiumModes.string(); }},
      {"sentenceSeconds", "QUORVELLE_BACKEND_SENTENCE_SECONDS", "1", "600", "1", "600",
       [](const Config& c) { return std::to_string(c.sentenceSeconds); }},
      {"idleSeconds", "QUORVELLE_BACKEND_IDLE_SECONDS", "1", "86400", "1", "86400",
       [](const Config& c) { return std::to_string(c.idleSeconds); }},
      {"geminiAddress", "QUORVELLE_BACKEND_GEMINI_ADDRESS", R"("https://a.example/v1")", "http://[::1]:9/v1",
       "https://a.example/v1", "http://[::1]:9/v1", [](const Config& c) { return c.geminiAddress; }},
      {"geminiModel", "QUORVELLE_BACKEND_GEMINI_MODEL", R"("m-1")", "m-2", "m-1", "m-2",
       [](const Config& c) { return c.geminiModel; }},
      {"geminiSentences", "QUORVELLE_BACKEND_GEMINI_SENTENCES", "false", "yes", "0", "1",
       [](const Config& c) { return std::to_string(c.geminiSentences); }},
      {"libreTranslateAddress", "QUORVELLE_BACKEND_LIBRETRANSLATE_ADDRESS", R"("http://l1:5000")",
       "https://l2", "http://l1:5000", "https://l2", [](const Config& c) { return c.libreTranslateAddress; }},
      {"libreTranslateKey", "QUORVELLE_BACKEND_LIBRETRANSLATE_KEY", R"("k1")", "k2", "k1", "k2",
       [](const Config& c) { return c.libreTranslateKey; }},
      {"chatAddress", "QUORVELLE_BACKEND_CHAT_ADDRESS", R"("http://c1/v1")", "http://c2/v1", "http://c1/v1",
       "http://c2/v1", [](const Config& c) { return c.chatAddress; }},
      {"chatModel", "QUORVELLE_BACKEND_CHAT_MODEL", R"("c1")", "c2", "c1", "c2",
       [](const Config& c) { return c.chatModel; }},
      {"chatKey", "QUORVELLE_BACKEND_CHAT_KEY", R"("x1")", "x2", "x1", "x2",
       [](const Config& c) { return c.chatKey; }},
  };
  return cases;
}

// A settings file of the test's own, and none of the backend's variables set.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() {
    fs::create_directories(folder_);
    for (const auto& c : settingCases()) {
      unset_.push_back(std::make_unique<ScopedEnvironment>(
          std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
              {c.variable, std::nullopt}}));
    }
  }
  ~SettingsTest() override { fs::remove_all(folder_); }

  fs::path write(const std::string& text) {
    std::ofstream(file_, std::ios::trunc) << text;
    return file_;
  }
  // What Config::load says of the file, or "" when it takes it.
  std::string refusal(const std::string& text) {
    try {
      Config::load(write(text));
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  }

  const fs::path folder_ =
      fs::temp_directory_path() / ("quorvelle-settings-table-" + std::to_string(::getpid()));
  const fs::path file_ = folder_ / "backend.json";
  std::vector<std::unique_ptr<ScopedEnvironment>> unset_;
};

TEST_F(SettingsTest, EachSettingIsReadFromItsKeyAndItsVariableWhichWins) {
  std::string all = "{";
  for (const auto& c : settingCases())
    all += std::string(all.size() > 1 ? ", " : "") + "\"" + c.key + "\": " + c.json;
  all += "}";
  // The chat model is needed with a chat address: both come from the same place here.
  const Config fromFile = Config::load(write(all));
  for (const auto& c : settingCases()) EXPECT_EQ(c.show(fromFile), c.fileSays) << c.key;

  for (const auto& c : settingCases()) {
    SCOPED_TRACE(c.variable);
    const ScopedEnvironment set{{c.variable, c.text}};
    EXPECT_EQ(c.show(Config::load(write(all))), c.variableSays);
  }
  // A key the backend does not know, and null, change nothing.
  const Config defaults = Config::load(write(R"({"sockets": "/x", "socket": null, "wordnet": null})"));
  EXPECT_EQ(defaults.wordnet, kDefaultWordNetFolder);
  EXPECT_EQ(defaults.sentenceSeconds, kDefaultSentenceSeconds);
}

// Each check holds the same from the file and from the environment, and names what it refuses.
TEST_F(SettingsTest, WrongValuesAreRefusedFromBothPlacesWithTheirName) {
  const struct {
    const char* json;
    const char* says;
  } fileCases[] = {
      {R"({"sentenceSeconds": 0})", R"("sentenceSeconds" in )"},
      {R"({"sentenceSeconds": 601})", "must be a number from 1 to 600."},
      {R"({"idleSeconds": 86401})", "must be a number from 1 to 86400."},
      {R"({"cacheEntries": -1})", R"("cacheEntries" in )"},
      {R"({"cacheEntries": 1.5})", "must be a number from 0 to 1000000."},
      {R"({"socket": 5})", R"("socket" in )"},
      {R"({"geminiSentences": "on"})", "must be true or false."},
      {R"({"wordEngines": "mueller"})", "must be a list."},
      {R"({"wordEngines": [1]})", "must list strings."},
      {R"({"wordEngines": ["babylon"]})", R"("wordEngines" names an unknown engine "babylon")"},
      {"[]", "is not a JSON object."},
      {R"({"chatAddress": "http://c/v1"})", "needs the model to use (chatModel)"},
      {R"({"geminiAddress": "http://gemini.example.org"})", "must be https://"},
  };
  for (const auto& c : fileCases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(refusal(c.json).find(c.says), std::string::npos) << refusal(c.json);
  }

  const struct {
    const char* variable;
    const char* value;
    const char* says;
  } variableCases[] = {
      {"QUORVELLE_BACKEND_SENTENCE_SECONDS", "0",
       R"(QUORVELLE_BACKEND_SENTENCE_SECONDS must be a number from 1 to 600, not "0".)"},
      {"QUORVELLE_BACKEND_IDLE_SECONDS", "86401",
       "QUORVELLE_BACKEND_IDLE_SECONDS must be a number from 1 to 86400"},
      {"QUORVELLE_BACKEND_CACHE_ENTRIES", "-1", R"(from 0 to 1000000, not "-1".)"},
      {"QUORVELLE_BACKEND_CACHE_ENTRIES", "12x", R"(not "12x")"},
      {"QUORVELLE_BACKEND_GEMINI_SENTENCES", "maybe", "QUORVELLE_BACKEND_GEMINI_SENTENCES must be on or off"},
      {"QUORVELLE_BACKEND_WORD_ENGINES", "mueller,babylon",
       R"(QUORVELLE_BACKEND_WORD_ENGINES names an unknown engine "babylon")"},
      {"QUORVELLE_BACKEND_GEMINI_ADDRESS", "http://127.0.0.1.example/v1", "must be https://"},
  };
  for (const auto& c : variableCases) {
    SCOPED_TRACE(c.variable);
    const ScopedEnvironment set{{c.variable, c.value}};
    const std::string said = refusal("{}");
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

TEST_F(SettingsTest, HelpListsEveryKeyWithItsVariableAndTheDefaults) {
  const std::string help = configHelp();
  for (const auto& c : settingCases()) {
    const auto key = help.find(std::string("\"") + c.key + "\"");
    ASSERT_NE(key, std::string::npos) << c.key;
    EXPECT_EQ(help.find(c.variable, key), help.find_first_not_of(' ', key + std::string(c.key).size() + 2))
        << c.key;
  }
  for (const std::string shown :
       {"(/usr/share/dictd)", "(/usr/share/wordnet)", "[\"mueller\", \"freedict\"]", "(4096)",
        "(/usr/share/apertium/modes)", "(10)", "(300)", "(gemini-2.5-flash)"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  }
}

// Plain http is allowed only to this machine: the host is the one libcurl connects to.
TEST(LoopbackAddress, OnlyAddressesOfThisMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:11434/v1", true},
      {"http://127.0.0.1:9", true},
      {"http://127.1.2.3/v1", true},
      {"http://[::1]:8080/v1", true},
      {"http://user:pass@127.0.0.1/", true},
      {"http://2130706433/", true},  // 127.0.0.1 written as one number
      {"http://127.0.0.1.example.org/", false},
      {"http://127.0.0.1@example.org/", false},
      {"http://127.0.0.1:80@example.org/", false},
      {"http://example.org/#@127.0.0.1", false},
      {"http://example.org/?127.0.0.1", false},
      {"http://[::ffff:7f00:1]/", false},
      {"http://10.0.0.1/", false},
      // Addresses libcurl cannot use at all.
      {"http://127.0.0.1:99999/", false},
      {"http://[::1", false},
      {"localhost:11434", false},
      {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(isLoopbackAddress(url), loopback) << url;
}

// A server is named under a translation without the user name and password its address may carry.
TEST(ShownAddress, CarriesNoCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://lt.example.org", "https://lt.example.org"},
      {"http://localhost:11434/v1", "http://localhost:11434/v1"},
      {"https://me:secret@lt.example.org/", "https://lt.example.org/"},
      {"https://key@models.example.org:8443/v1", "https://models.example.org:8443/v1"},
      {"https://a@b:c@lt.example.org", "https://lt.example.org"},
      {"https://lt.example.org/path@not-a-user", "https://lt.example.org/path@not-a-user"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(withoutCredentials(url), shown) << url;
}

}  // namespace
}  // namespace quorvelle::backend
