// Short texts in the targets' languages, typed into quick translate: each is taken for a language an engine
// here serves, so that it is translated rather than refused. The service runs in-process over the installed
// dictionaries and Apertium; an engine for the other languages stands in for an online one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/SentenceEngine.h"
#include "backend/service/Service.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

// Takes the languages it is given into one language (English unless named), and remembers the language it
// was asked to take.
class LanguagesIntoEnglish final : public SentenceEngine {
 public:
  explicit LanguagesIntoEnglish(std::set<std::string> sources, std::string target = "en")
      : sources_(std::move(sources)), target_(std::move(target)) {}
  std::string name() const override { return "Stand-in"; }
  bool serves(const std::string& source, const std::string& target) const override {
    return target == target_ && sources_.contains(source);
  }
  Outcome translate(const std::string&, const std::string& source, const std::string&) override {
    const std::lock_guard lock(mutex_);
    last_ = source;
    return {true, "translated from " + source, {}};
  }

 private:
  std::set<std::string> sources_;
  std::string target_;
  std::mutex mutex_;
  std::string last_;
};

TEST(DetectionServing, ShortTextsAreTakenForALanguageAnEngineServes) {
  struct Case {
    const char* text;
    const char* language;
  };
  const Case cases[] = {
      // CLD2 alone takes these for Galician, which nothing here translates.
      {"¿Dónde está la estación de tren?", "es"},
      {"Mi hermana vive en Madrid desde hace cinco años.", "es"},
      {"¿Dónde vives?", "es"},
      {"Ich habe keine Zeit.", "de"},
      {"Wo ist der Bahnhof?", "de"},
      {"Je suis fatigué.", "fr"},
      {"Gdzie jest dworzec?", "pl"},
      {"Kde je nádraží?", "cs"},
      {"Nerede yaşıyorsun?", "tr"},
      {"Saya suka makan nasi.", "id"},
      {"Ik ben moe.", "nl"},
      {"Jag talar inte svenska.", "sv"},
      {"Var ligger stationen?", "sv"},  // CLD2: Norwegian
      {"Dov'è la stazione ferroviaria?", "it"},
      {"Onde fica a estação de comboios?", "pt"},
  };
  Config config;
  config.geminiSentences = false;
  Service service(config, "");
  // Spanish goes to Apertium; the stand-in serves the others, not Galician.
  service.addSentenceEngine(std::make_unique<LanguagesIntoEnglish>(
      std::set<std::string>{"de", "fr", "it", "pt", "nl", "sv", "pl", "cs", "tr", "id", "el", "ar", "ru"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Answer answer =
        service.handle({"POST", "/translate", {}, Json{{"text", c.text}, {"target", "en"}}.dump()});
    const Json body = Json::parse(answer.body);
    ASSERT_TRUE(body.value("success", false)) << body;
    const std::string translated = body["data"]["translated"];
    if (std::string_view(c.language) == "es") {
      EXPECT_EQ(translated.find("translated from"), std::string::npos) << translated;  // Apertium's
    } else {
      EXPECT_EQ(translated, std::string("translated from ") + c.language);
    }
  }

  // The user's own languages, which the program sends with the text, win where detection hesitates; the
  // same text without them, asked first, is answered and kept apart.
  struct Preferred {
    const char* text;
    const char* languages;  // the query parameter; none when empty
    const char* expected;
  };
  const Preferred preferred[] = {{"O gato", "", "cat"},  // Spanish to Apertium: "Or cat"
                                 {"O gato", "pt", "translated from pt"},
                                 {"Dobrý deň", "cs,xx", "translated from cs"},
                                 {"Tack så mycket", "pt", "translated from sv"}};
  for (const Preferred& c : preferred) {
    SCOPED_TRACE(std::string(c.text) + " for " + c.languages);
    std::map<std::string, std::string> query;
    if (*c.languages != '\0') query["languages"] = c.languages;
    const Answer answer =
        service.handle({"POST", "/translate", query, Json{{"text", c.text}, {"target", "en"}}.dump()});
    const Json body = Json::parse(answer.body);
    ASSERT_TRUE(body.value("success", false)) << body;
    const std::string translated = body["data"]["translated"];
    EXPECT_NE(translated.find(c.expected), std::string::npos) << translated;
  }
}

// Short English phrases of common words are English, though a foreign dictionary holds each of their words
// too (German's has "do", "not", "am", "it", "is"; Dutch's "we", "are"; Italian's "come", "in"): into Russian
// they go to the engine as English. Short phrases of the other languages keep their language.
TEST(DetectionServing, ShortEnglishPhrasesAreEnglishShortForeignOnesTheirOwn) {
  struct Case {
    const char* text;
    const char* language;
  };
  const Case cases[] = {
      {"do not", "en"},
      {"i am", "en"},
      {"I am", "en"},
      {"do it", "en"},
      {"I see", "en"},
      {"we are", "en"},
      {"come in", "en"},
      {"in time", "en"},
      {"it is", "en"},
      {"he is", "en"},
      {"was it", "en"},
      {"so am I", "en"},
      {"I do", "en"},
      {"not now", "en"},
      {"go home", "en"},
      {"thank you", "en"},
      {"I know", "en"},
      {"let me go", "en"},
      {"see you", "en"},
      {"we were", "en"},
      {"Ich bin müde", "de"},
      {"Guten Tag", "de"},
      {"Es ist gut", "de"},
      {"Ich bin", "de"},
      {"Je suis fatigué", "fr"},
      {"il est", "fr"},
      {"yo soy", "es"},
      {"Muito obrigado", "pt"},
      {"Grazie mille", "it"},
      {"Dank je wel", "nl"},
      {"Tack så mycket", "sv"},
      {"Guten Morgen", "de"},
      {"Dzień dobry", "pl"},
      {"Vad heter du", "sv"},  // French before
      {"per favore", "it"},    // German before
  };
  Config config;
  config.geminiSentences = false;
  Service service(config, "");
  service.addSentenceEngine(std::make_unique<LanguagesIntoEnglish>(
      std::set<std::string>{"en", "es", "de", "fr", "it", "pt", "nl", "sv", "pl", "cs", "tr", "id"}, "ru"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Json body = Json::parse(
        service.handle({"POST", "/translate", {}, Json{{"text", c.text}, {"target", "ru"}}.dump()}).body);
    ASSERT_TRUE(body.value("success", false)) << body;
    EXPECT_EQ(body["data"]["translated"], std::string("translated from ") + c.language);
  }
}

}  // namespace
}  // namespace quorvelle::backend

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

// A single Russian word is a word: the English-Russian dictionaries, read in reverse, translate it; a word
// from a language with a dictionary into English gives the common English word first.
TEST(DetectionServing, SingleWordsIntoEnglishCommonSenseFirstRussianFromTheEnglishRussianDictionaries) {
  struct Case {
    const char* word;
    std::set<std::string> first;  // accepted first translations
  };
  const Case cases[] = {
      {"дом", {"house", "home"}},  // not "place", which gives it first in one dictionary
      {"книга", {"book"}},
      {"Собака", {"dog"}},
      {"вода", {"water"}},
      // A German word: the common English word first, not slang ("dawg") or a miner's ("mine car").
      {"Hund", {"dog"}}};
  // The index of Russian words is kept in the cache folder: built by the first service, read by the next.
  const quorvelle::test::TempDir cacheDir;
  const std::filesystem::path& cache = cacheDir.path();
  const quorvelle::test::ScopedEnvironment environment{{"XDG_CACHE_HOME", cache.string()}};
  Config config;
  config.geminiSentences = false;
  const auto answers = [&](Service& service) {
    std::vector<std::string> all;
    for (const char* word : {"дом", "книга"}) {
      all.push_back(
          Json::parse(
              service.handle({"POST", "/translate", {}, Json{{"text", word}, {"target", "en"}}.dump()}).body)
              .dump());
    }
    return all;
  };
  std::vector<std::string> built;
  {
    Service first(config, "");
    built = answers(first);
  }
  ASSERT_TRUE(std::filesystem::exists(cache / "quorvelle" / "russian-words.tsv"));
  Service service(config, "");
  EXPECT_EQ(answers(service), built);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const Answer answer =
        service.handle({"POST", "/translate", {}, Json{{"text", c.word}, {"target", "en"}}.dump()});
    const Json body = Json::parse(answer.body);
    ASSERT_TRUE(body.value("success", false)) << body;
    const std::string translated = body["data"]["translated"];
    const bool acceptedFirst = c.first.contains(translated.substr(0, translated.find(';')));
    EXPECT_TRUE(acceptedFirst) << translated;
  }
}

}  // namespace
}  // namespace quorvelle::backend

namespace quorvelle::backend {
namespace {

using Json = nlohmann::json;

// Language detection asks every dictionary into English whether it knows a word ("Hund": Dutch? Polish?
// German?). Only the dictionaries of the languages the user translates into and out of (and of the pivot
// languages those translations go through) get a copy in the cache folder (tens of MB each), not every one
// detection asked.
TEST(DetectionServing, OnlyTheDictionariesTranslatedWithGetACopy) {
  const quorvelle::test::TempDir cache;
  const quorvelle::test::ScopedEnvironment environment{{"XDG_CACHE_HOME", cache.path().string()}};
  Config config;
  config.geminiSentences = false;
  Service service(config, "");
  // Two English words into German, then a German word typed into quick translate.
  for (const auto& [text, target] : {std::pair{"house", "de"}, {"garden", "de"}, {"Hund", "en"}}) {
    const Json body = Json::parse(
        service.handle({"POST", "/translate", {}, Json{{"text", text}, {"target", target}}.dump()}).body);
    ASSERT_TRUE(body.value("success", false)) << text << ": " << body;
  }
  // What run.sh and --check ask: every dictionary is opened to see that it is whole, and none copied for it.
  for (const char* target : {"en", "de", "ru"})
    service.handle({"GET", "/status", {{"target", target}, {"format", "text"}}, ""});
  const std::vector<std::string> copied = service.copiedDictionaries();
  EXPECT_NE(std::find(copied.begin(), copied.end(), "freedict-deu-eng"), copied.end())
      << "the German word was translated with it";
  // Beside German's own, the dictionaries of the pivot languages a word into German went through: the
  // pivot's dictionary into German, and its dictionaries from and into English that rank its words.
  const auto copiedName = [&](const std::string& name) {
    return std::find(copied.begin(), copied.end(), name) != copied.end();
  };
  for (const std::string& name : copied) {
    const bool german = name.find("deu") != std::string::npos && name.find("eng") != std::string::npos;
    const std::string pivot = name.starts_with("freedict-eng-") ? name.substr(13) : name.substr(9, 3);
    const bool ofAPivot = name.size() == 16 && copiedName("freedict-" + pivot + "-deu") &&
                          (name == "freedict-eng-" + pivot || name == "freedict-" + pivot + "-eng" ||
                           name == "freedict-" + pivot + "-deu");
    EXPECT_TRUE(german || ofAPivot)
        << name << " is copied, though nothing was translated into or out of its language";
  }
}

}  // namespace
}  // namespace quorvelle::backend
