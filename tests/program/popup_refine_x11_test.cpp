// Refining in the popup as the program assembles it, over the real transport, against the real backend
// whose language model is an OpenAI-compatible stand-in named in its configuration: no Gemini key is
// stored, and the variants show; a failure of the model server shows as its one sentence.

#include <gtest/gtest.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

class PopupRefineX11Test : public testing::Test, protected quorvelle::test::DesktopPopupWorld {
 protected:
  QStringList variants() {
    QStringList texts;
    for (auto* label : panel.window()->findChildren<QLabel*>("variantText")) {
      if (label->isVisible()) texts << label->text();
    }
    return texts;
  }
  QString error() {
    auto* found = panel.window()->findChild<QLabel*>("error");
    return found && found->isVisible() ? found->text() : QString();
  }
};

TEST_F(PopupRefineX11Test, AModelOfTheBackendsOwnRefinesWithoutAKeyAndItsFailuresArePlain) {
  std::mutex mutex;
  bool pulled = true;
  LoopbackHttpServer model([&](const RecordedRequest&) {
    const std::lock_guard lock(mutex);
    if (!pulled) {
      return ScriptedReply::json(
          R"({"error":{"message":"model \"qwen2.5:7b\" not found, try pulling it first"}})", 404);
    }
    const std::string content =
        "Here is the corrected version:\n\ni wrote it yesterday\n---\nwrote it yesterday, all done";
    return ScriptedReply::json(
        Json{{"choices", Json::array({{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                       {"finish_reason", "stop"}}})}}
            .dump());
  });
  const fs::path config =
      fs::temp_directory_path() / ("quorvelle-popup-refine-" + std::to_string(::getpid()));
  fs::create_directories(config / "quorvelle");
  std::ofstream(config / "quorvelle" / "backend.json")
      << Json{{"chatAddress", model.baseURL() + "/v1"}, {"chatModel", "qwen2.5:7b"}}.dump();
  const quorvelle::test::ScopedEnvironment environment{{"XDG_CONFIG_HOME", config.string()}};
  quorvelle::test::RunningBackend backend;
  ASSERT_TRUE(backend.started()) << backend.process().output();

  platform::CurlHttpClient http;
  quorvelle::LookupClient lookup(http, executor, geminiKey, backend.base(), "Refine.");
  auto popup = std::make_unique<quorvelle::DesktopPopup>(panel, services(lookup));
  popup->show("i has wrote it yesterday", PopupMode::refine);
  ASSERT_TRUE(waitUntil([&] { return variants().size() == 2 || !error().isEmpty(); }, "the variants show"));
  EXPECT_EQ(variants(), (QStringList{"i wrote it yesterday", "wrote it yesterday, all done"}))
      << error().toStdString();

  {
    const std::lock_guard lock(mutex);
    pulled = false;
  }
  popup->show("i has wrote it yesterday", PopupMode::refine);
  ASSERT_TRUE(waitUntil([&] { return !error().isEmpty(); }, "the popup shows the failure"));
  EXPECT_EQ(error().toStdString(), "The model \"qwen2.5:7b\" is not on the language model server at " +
                                       model.baseURL() +
                                       "/v1: pull it first (Ollama: ollama pull qwen2.5:7b), or name another "
                                       "in chatModel in the backend's "
                                       "settings.");
  popup.reset();
  fs::remove_all(config);
}

}  // namespace
