// The seam where further sentence engines plug into the service: asked after Apertium, in the order added,
// for the pairs they serve; their failures reach the popup as their own sentence.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/SentenceEngine.h"
#include "backend/online/StoredGeminiKey.h"
#include "backend/service/Service.h"

namespace {

using namespace quorvelle::backend;
using Json = nlohmann::json;

// An engine that takes any language into the targets it is given, and says which requests it had.
class ListedEngine final : public SentenceEngine {
 public:
  ListedEngine(std::string name, std::vector<std::string> targets, Outcome outcome)
      : name_(std::move(name)), targets_(std::move(targets)), outcome_(std::move(outcome)) {}
  std::string name() const override { return name_; }
  bool serves(const std::string&, const std::string& target) const override {
    return std::find(targets_.begin(), targets_.end(), target) != targets_.end();
  }
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) override {
    const std::lock_guard lock(mutex_);
    asked_.push_back(source + ">" + target + ": " + text);
    return outcome_;
  }
  std::vector<std::string> asked() {
    const std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::string name_;
  std::vector<std::string> targets_;
  Outcome outcome_;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

Json translate(Service& service, const std::string& text, const std::string& target) {
  const Answer answer =
      service.handle({"POST", "/translate", {}, Json{{"text", text}, {"target", target}}.dump()});
  return Json::parse(answer.body);
}

TEST(SentenceEnginesTest, AddedEnginesServeThePairsApertiumDoesNot) {
  Service service(Config{}, "");
  auto failing = std::make_unique<ListedEngine>("Failing", std::vector<std::string>{"de"},
                                                Outcome{false, {}, "The stand-in is out of order."});
  auto online = std::make_unique<ListedEngine>("Online", std::vector<std::string>{"de", "es", "en"},
                                               Outcome{true, "Übersetzt.", {}});
  ListedEngine* first = failing.get();
  ListedEngine* second = online.get();
  service.addSentenceEngine(std::move(failing));
  service.addSentenceEngine(std::move(online));

  // English into Spanish: Apertium, first.
  const Json spanish = translate(service, "The cat is black.", "es");
  EXPECT_EQ(spanish["data"]["translated"], "El gato es negro.") << spanish;
  // English into German: the added engines in their order; the one that fails is passed over.
  const Json german = translate(service, "The weather is nice today.", "de");
  EXPECT_EQ(german["data"]["translated"], "Übersetzt.") << german;
  EXPECT_EQ(first->asked(), std::vector<std::string>{"en>de: The weather is nice today."});
  EXPECT_EQ(second->asked(), std::vector<std::string>{"en>de: The weather is nice today."});
  // German into English: detected, then the engine that serves it.
  const Json english = translate(service, "Das Wetter ist heute schön.", "en");
  EXPECT_EQ(english["data"]["translated"], "Übersetzt.") << english;
  EXPECT_EQ(second->asked().back(), "de>en: Das Wetter ist heute schön.");

  const Json status = Json::parse(service.handle({"GET", "/status", {{"target", "de"}}, ""}).body);
  EXPECT_EQ(status["data"]["sentenceEngines"], Json::array({"Failing", "Online"}));
  EXPECT_NE(service.describeSentenceEngines("es").find(
                "Apertium from English, Italian and Portuguese, then Online from "),
            std::string::npos)
      << service.describeSentenceEngines("es");
}

TEST(SentenceEnginesTest, AnEnginesFailureIsItsOwnSentence) {
  Service service(Config{}, "");
  service.addSentenceEngine(std::make_unique<ListedEngine>(
      "Failing", std::vector<std::string>{"de"}, Outcome{false, {}, "The stand-in is out of order."}));
  const Json german = translate(service, "The weather is nice today.", "de");
  EXPECT_EQ(german["success"], false);
  EXPECT_EQ(german["error"], "The stand-in is out of order.");
}

// What --check and run.sh say refines: a model of the user's; else Gemini once a key is entered, which the
// backend reads from the keyring only with libsecret; without it, nothing refines but a model of the
// user's, and the line says so rather than naming Gemini as working.
TEST(RefiningLine, SaysWhatRefinesAndWhatItNeeds) {
  const struct {
    const char* model;
    bool keyring;
    const char* says;
    const char* never;
  } cases[] = {
      {"llama3 at http://127.0.0.1:8080", false,
       "Refining: the language model llama3 at http://127.0.0.1:8080, without a Gemini key.\n", "libsecret"},
      {"", true,
       "Refining: Gemini (gemini-2.5-flash) once your Gemini API key is entered in Settings, under Refining, "
       "or a language model of your own named in ~/.config/quorvelle/backend.json (chatAddress).\n",
       "entered in the settings."},
      {"", false,
       "Refining: none; Gemini's key is read from the desktop keyring, which needs the libsecret-1-0 package "
       "(not installed), or a language model of your own named in ~/.config/quorvelle/backend.json "
       "(chatAddress).\n",
       "Refining: Gemini"},
  };
  for (const auto& c : cases) {
    const std::string line = Service::refiningLine(c.model, "gemini-2.5-flash", c.keyring);
    EXPECT_EQ(line, c.says);
    EXPECT_EQ(line.find(c.never), std::string::npos) << line;
  }
  EXPECT_TRUE(StoredGeminiKey::libraryOpens(StoredGeminiKey::kLibrary)) << "libsecret-1-0 is a build package";
  EXPECT_FALSE(StoredGeminiKey::libraryOpens("libquorvelle-absent.so.0"));
}

}  // namespace
