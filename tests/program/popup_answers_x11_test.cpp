// The real backend's answers as the popup shows them: a word into a language no dictionary here serves,
// which the language model the settings name answers (an OpenAI-compatible stand-in), shows the model's
// translation alone, with the engine named once on a line of its own under it (as are the German word a
// pivot went through and a sentence's engine); a contraction shows its
// pronunciation, what it stands for and a translation of that.

#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/LookupClient.h"
#include "app/PopupView.h"
#include "platform/linux/CurlHttpClient.h"
#include "program/DesktopPopup.h"
#include "tests/backend/RunningBackend.h"
#include "tests/program/DesktopPopupWorld.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using quorvelle::PopupMode;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::RecordedRequest;
using quorvelle::test::ScriptedReply;
using quorvelle::test::waitUntil;
using Json = nlohmann::json;
namespace fs = std::filesystem;

class PopupAnswersX11Test : public testing::Test, protected quorvelle::test::DesktopPopupWorld {
 protected:
  QString label(const char* name) {
    auto* found = panel.window()->findChild<QLabel*>(name);
    return found && found->isVisible() ? found->text() : QString();
  }
};

TEST_F(PopupAnswersX11Test, AWordFromTheUsersLanguageModelShowsAloneAndTheModelIsNamedUnderIt) {
  LoopbackHttpServer model([](const RecordedRequest&) {
    return ScriptedReply::json(
        Json{{"choices", Json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", "будинок"}}},
                                       {"finish_reason", "stop"}}})}}
            .dump());
  });
  const fs::path config =
      fs::temp_directory_path() / ("quorvelle-popup-answers-" + std::to_string(::getpid()));
  fs::create_directories(config / "quorvelle");
  std::ofstream(config / "quorvelle" / "backend.json")
      << Json{{"chatAddress", model.baseURL() + "/v1"}, {"chatModel", "qwen2.5:7b"}}.dump();
  const quorvelle::test::ScopedEnvironment environment{{"XDG_CONFIG_HOME", config.string()}};
  quorvelle::test::RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();

  // Ukrainian: Debian has no dictionary into it, so only the model answers.
  defaults.set("targetLanguage", "uk");
  platform::CurlHttpClient http;
  quorvelle::LookupClient lookup(http, executor, geminiKey, backend.base(), "Refine.");
  auto popup = std::make_unique<quorvelle::DesktopPopup>(panel, services(lookup));
  popup->show("house", PopupMode::translate);
  ASSERT_TRUE(waitUntil([&] { return !label("translation").isEmpty() || !label("error").isEmpty(); },
                        "the translation shows"));
  EXPECT_EQ(label("translation").toStdString(), "будинок") << label("error").toStdString();
  EXPECT_EQ(label("translationSource").toStdString(),
            "Translated by the language model qwen2.5:7b at " + model.baseURL() + "/v1");

  // A word from the dictionaries names no engine.
  defaults.set("targetLanguage", "de");
  popup->show("house", PopupMode::translate);
  ASSERT_TRUE(waitUntil(
      [&] { return label("translation") != QString::fromUtf8("будинок") && !label("translation").isEmpty(); },
      "the German translation shows"));
  EXPECT_EQ(label("translationSource"), QString());

  // A word the dictionaries into French lack comes through German: the German word is named under the
  // translation, never inside it; a sentence names the engine that translated it.
  struct Case {
    const char* target;
    const char* text;
    const char* source;
  };
  for (const Case& c : {Case{"fr", "serendipity", "Translated through German: Glück"},
                        Case{"es", "The weather is nice today.", "Translated by Apertium"}}) {
    SCOPED_TRACE(c.text);
    const QString before = label("translation");
    defaults.set("targetLanguage", c.target);
    popup->show(c.text, PopupMode::translate);
    ASSERT_TRUE(waitUntil([&] { return !label("translation").isEmpty() && label("translation") != before; },
                          "the translation shows"));
    EXPECT_EQ(label("translation").indexOf("German"), -1) << label("translation").toStdString();
    EXPECT_EQ(label("translationSource").toStdString(), c.source);
  }
  popup.reset();
  fs::remove_all(config);
}

TEST_F(PopupAnswersX11Test, AContractionShowsItsPronunciationWhatItStandsForAndItsTranslation) {
  quorvelle::test::RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();
  defaults.set("targetLanguage", "de");
  platform::CurlHttpClient http;
  quorvelle::LookupClient lookup(http, executor, geminiKey, backend.base(), "Refine.");
  auto popup = std::make_unique<quorvelle::DesktopPopup>(panel, services(lookup));
  for (const char* word : {"can't", "can\u2019t"}) {
    SCOPED_TRACE(word);
    popup->show(word, PopupMode::translate);
    ASSERT_TRUE(waitUntil([&] { return !label("ipa").isEmpty() && !label("translation").isEmpty(); },
                          "the header and the translation show"));
    EXPECT_EQ(label("word").toStdString(), word);
    EXPECT_TRUE(label("ipa").startsWith("/") && label("ipa").endsWith("/")) << label("ipa").toStdString();
    EXPECT_EQ(label("definition").toStdString(), "Short for \"cannot\".");
    EXPECT_TRUE(label("translation").startsWith("kann nicht")) << label("translation").toStdString();
    EXPECT_EQ(label("error"), QString());
  }
  popup.reset();
}

}  // namespace
