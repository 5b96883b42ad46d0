// Settings that take effect: the backend reads its settings file again when it changes, so that a local
// model named there serves the next request without a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/common/Config.h"
#include "backend/service/Service.h"
#include "tests/backend/DictdFiles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle::backend {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

void writeSettings(const fs::path& file, const std::string& text, int secondsLater) {
  std::ofstream(file, std::ios::trunc) << text;
  // A later time than the last write's, as an editor's save a moment later gives it.
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(secondsLater));
}

Json refineStatus(Service& service) {
  return Json::parse(service.handle({"GET", "/status/refine", {}, {}}).body)["data"];
}

TEST(SettingsReload, AChangedSettingsFileTakesEffectWithoutARestart) {
  const quorvelle::test::ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
                                                       {"QUORVELLE_BACKEND_CHAT_MODEL", std::nullopt},
                                                       {"QUORVELLE_BACKEND_GEMINI_SENTENCES", "off"}};
  const fs::path folder = fs::temp_directory_path() / ("quorvelle-settings-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "backend.json";
  writeSettings(file, R"({"geminiSentences": false})", 0);
  Service service(Config::load(file), "");
  EXPECT_FALSE(refineStatus(service)["withoutKey"].get<bool>());

  // A local model named: the next request has it, for refining and for sentences.
  writeSettings(file,
                R"({"geminiSentences": false, "chatAddress": "http://127.0.0.1:9/v1", "chatModel": "m"})", 5);
  const Json status = refineStatus(service);
  EXPECT_TRUE(status["withoutKey"].get<bool>()) << status;
  const Answer sentences = service.handle({"GET", "/status", {{"target", "de"}}, {}});
  EXPECT_NE(Json::parse(sentences.body)["data"]["sentenceEngines"].dump().find("127.0.0.1"),
            std::string::npos)
      << sentences.body;

  // A file that no longer reads keeps the running settings.
  writeSettings(file, "{not json", 10);
  EXPECT_TRUE(refineStatus(service)["withoutKey"].get<bool>());
  // Removed again: the next request is without it.
  writeSettings(file, R"({"geminiSentences": false})", 15);
  EXPECT_FALSE(refineStatus(service)["withoutKey"].get<bool>());
  fs::remove_all(folder);
}

// A word asked before the settings changed is answered as the new settings have it, not from the answers
// kept for repeated requests.
TEST(SettingsReload, AWordAskedAgainAfterTheSettingsChangedIsAnsweredUnderTheNewOnes) {
  const quorvelle::test::ScopedEnvironment environment{{"QUORVELLE_BACKEND_WORD_ENGINES", std::nullopt},
                                                       {"QUORVELLE_BACKEND_DICTIONARIES", std::nullopt},
                                                       {"QUORVELLE_BACKEND_GEMINI_SENTENCES", "off"}};
  const quorvelle::test::TempDir folder;
  quorvelle::test::writeDictd(folder.path(), "freedict-eng-swe", {{"night", "night /nˈaɪt/\nnatt\n"}});
  const fs::path file = folder.path() / "backend.json";
  const auto settings = [&](const char* engine, int secondsLater) {
    writeSettings(file, Json{{"dictionaries", folder.path().string()}, {"wordEngines", {engine}}}.dump(),
                  secondsLater);
  };
  const auto night = [](Service& service) {
    return Json::parse(
        service.handle({"POST", "/translate", {}, Json{{"text", "night"}, {"target", "sv"}}.dump()}).body);
  };
  settings("freedict", 0);
  Service service(Config::load(file), "");
  const Json first = night(service);
  ASSERT_TRUE(first.value("success", false)) << first;
  EXPECT_EQ(first["data"]["translated"], "natt");

  // Swedish is none of Müller's languages: no dictionary the settings name translates into it.
  settings("mueller", 5);
  const Json without = night(service);
  EXPECT_FALSE(without.value("success", true)) << without;
  settings("freedict", 10);
  EXPECT_EQ(night(service)["data"]["translated"], "natt");
}

}  // namespace
}  // namespace quorvelle::backend
