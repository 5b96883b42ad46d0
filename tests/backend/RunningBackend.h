#pragma once

// The local backend as the program meets it, for the backend's tests: the real quorvelle-backend process
// on a private socket, and the program's own client of it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppSettings.h"
#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "app/LookupClient.h"
#include "platform/HttpClient.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/CurlHttpClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LookupClientParts.h"
#include "tests/support/WaitingExecutor.h"

namespace quorvelle::test {

// A backend process on a socket in a private folder of its own, ended with the object.
class RunningBackend {
 public:
  explicit RunningBackend(std::vector<std::string> extra = {},
                          std::string executable = QUORVELLE_BACKEND_EXE) {
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvelle-backend-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0700);
    socket_ = (folder_ / "run" / "backend.sock").string();
    std::vector<std::string> argv = {executable, "--socket", socket_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<ChildProcess>(argv);
    started_ = process_->waitForOutput("listening on " + socket_);
  }
  ~RunningBackend() {
    process_.reset();
    std::filesystem::remove_all(folder_);
  }
  bool started() const { return started_; }
  const std::string& socket() const { return socket_; }
  std::string base() const { return platform::unixSocketURL(socket_); }
  ChildProcess& process() { return *process_; }
  // The private folder its socket is in (and whatever else a test puts there).
  const std::filesystem::path& folder() const { return folder_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path folder_;
  std::string socket_;
  std::unique_ptr<ChildProcess> process_;
  bool started_ = false;
};

// The program's side: its HTTP transport and its client's collaborators.
struct ProgramSide : LookupClientParts {
  // The prompt the client leaves out of its requests: the settings' own default.
  std::string defaultPrompt = AppSettings::defaultRefinePrompt();

  LookupClient client(const std::string& base, const std::string& token = {}) {
    return LookupClient(http, executor, geminiKey, base, defaultPrompt, std::chrono::seconds(10), token);
  }
  LookupResult<TranslationResult> translate(const LookupClient& with, const std::string& text,
                                            const std::string& target) {
    std::optional<LookupResult<TranslationResult>> result;
    with.translate(text, target, {}, [&](auto r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    return result.value_or(quorvelle::LookupError::server("no completion"));
  }

  LookupResult<RefineResult> refine(const LookupClient& with, const std::string& draft,
                                    const std::string& prompt, const std::string& language) {
    std::optional<LookupResult<RefineResult>> result;
    with.refine(draft, prompt, language, {}, [&](auto r) { result.emplace(std::move(r)); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    return result.value_or(quorvelle::LookupError::server("no completion"));
  }
};

}  // namespace quorvelle::test
