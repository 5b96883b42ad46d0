// Settings that take effect: the backend reads its settings file again when it changes, so that a local
// model named there serves the next request without a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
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

// What replaces the settings file while the backend runs: each is refused at once, without holding the
// request, and /status says why; the running settings stay. A link to a regular file is read as the file.
TEST(SettingsReload, AFifoADeviceOrAHugeFileInPlaceOfTheSettingsIsRefusedAtOnce) {
  const quorvelle::test::ScopedEnvironment environment{{"QUORVELLE_BACKEND_CHAT_ADDRESS", std::nullopt},
                                                       {"QUORVELLE_BACKEND_CHAT_MODEL", std::nullopt},
                                                       {"QUORVELLE_BACKEND_GEMINI_SENTENCES", "off"}};
  const quorvelle::test::TempDir folder;
  const fs::path file = folder.path() / "backend.json";
  const std::string chat =
      R"({"geminiSentences": false, "chatAddress": "http://127.0.0.1:9/v1", "chatModel": "m"})";
  writeSettings(file, chat, 0);
  Service service(Config::load(file), "");
  ASSERT_TRUE(refineStatus(service)["withoutKey"].get<bool>());

  const fs::path elsewhere = folder.path() / "elsewhere.json";
  int later = 5;
  const auto replace = [&](const std::function<void()>& make) {
    fs::remove(file);
    make();
    // A newer time than the last settings read, as a change has (the link's own time for a link).
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + later, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (fs::is_regular_file(file))
      fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(later));
    later += 5;
  };
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;  // in /status; empty: taken
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "is not a regular file"},
      {"a folder", [&] { fs::create_directory(file); }, "is not a regular file"},
      {"a 2 MB JSON object",
       [&] { std::ofstream(file) << "{" << std::string(2'000'000, ' ') << R"("geminiSentences": false})"; },
       "is too large to be settings"},
      {"a link to a regular file",
       [&] {
         std::ofstream(elsewhere) << R"({"geminiSentences": false})";
         fs::create_symlink(elsewhere, file);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replace(c.make);
    // Asked on a thread of its own, so that a request held by the file fails here rather than hanging.
    auto asked = std::async(std::launch::async, [&] {
      return service.handle({"GET", "/status", {{"target", "es"}, {"format", "text"}}, {}}).body;
    });
    if (asked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the request waits for the settings file";
      // Frees it: a writer opens the FIFO, or the file goes.
      const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      asked.wait();
      continue;
    }
    const std::string status = asked.get();
    if (*c.says != '\0') {
      EXPECT_NE(status.find("The settings file " + file.string() + " " + c.says), std::string::npos)
          << status;
      // The running settings stay.
      EXPECT_TRUE(refineStatus(service)["withoutKey"].get<bool>());
    } else {
      EXPECT_EQ(status.find("not applied"), std::string::npos) << status;
      EXPECT_FALSE(refineStatus(service)["withoutKey"].get<bool>());
    }
  }
  // At the start, a settings file that is not one stops the backend with the same sentence.
  replace([&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); });
  auto loaded = std::async(std::launch::async, [&]() -> std::string {
    try {
      Config::load(file);
    } catch (const std::runtime_error& refused) {
      return refused.what();
    }
    return {};
  });
  if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "reading the settings waits for the FIFO";
    const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  EXPECT_NE(loaded.get().find("is not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace quorvelle::backend
