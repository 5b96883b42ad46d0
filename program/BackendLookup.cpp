#include "program/BackendLookup.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#include "app/AppSettings.h"
#include "app/BackendAddress.h"
#include "platform/Log.h"
#include "platform/linux/FileUserDefaults.h"

namespace quorvelle {

namespace {

BackendLookup::Address backend() {
  const char* override = std::getenv("QUORVELLE_BACKEND_URL");
  if (override != nullptr && *override != '\0') {
    platform::log(platform::LogLevel::warning,
                  std::string("Quorvelle: using the backend at ") + override + " (QUORVELLE_BACKEND_URL)");
    return {override, std::nullopt};
  }
  if (compiledBackendURL() != kLocalBackend) return {std::string(compiledBackendURL()), std::nullopt};
  const auto socket = localBackendSocket();
  if (!socket) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: the local backend cannot be reached: XDG_RUNTIME_DIR is not set, so its socket "
                  "has no place (set QUORVELLE_BACKEND_SOCKET to the socket quorvelle-backend listens on)");
    return {};
  }
  return {*resolvedBackendURL(kLocalBackend), socket};
}

}  // namespace

BackendLookup::BackendLookup(platform::HttpClient& http, platform::Executor& executor,
                             const GeminiKeyManager& geminiKey, const std::filesystem::path& programFolder,
                             const LocalBackend::FirstRequests& first)
    : address_(backend()) {
  if (address_.localSocket) {
    localExecutable_ = LocalBackend::findExecutable(programFolder);
    local_ = LocalBackend::ensureRunning(localExecutable_, *address_.localSocket, first);
  }
  // A backend on a Unix socket is asked over plain sockets: looking words up never opens libcurl.
  platform::HttpClient& direct = address_.localSocket ? static_cast<platform::HttpClient&>(localHttp_) : http;
  // Requests to the local backend start it again when it has ended.
  if (local_) transport_.emplace(direct, *local_);
  platform::HttpClient& backendHttp = transport_ ? static_cast<platform::HttpClient&>(*transport_) : direct;
  // A backend shared over TCP asks for a token (never logged, never stored by the program).
  const char* token = std::getenv("QUORVELLE_BACKEND_TOKEN");
  // Built with the settings' own default, which refine must recognise so that it never sends it.
  lookup_.emplace(
      backendHttp, executor, geminiKey, address_.url, AppSettings::defaultRefinePrompt(),
      LookupClient::kRequestTimeout, token != nullptr ? token : "",
      unreachableBackendText(address_.url, address_.localSocket.has_value(), localExecutable_.string()),
      unreadableBackendText(address_.url, address_.localSocket.has_value(), localExecutable_.string()));
}

std::function<void(platform::CancelToken, std::function<void(bool)>)> BackendLookup::refineWithoutKey() {
  return [&lookup = *lookup_](platform::CancelToken cancel, std::function<void(bool)> done) {
    lookup.refineWorksWithoutKey(std::move(cancel), std::move(done));
  };
}

std::function<std::string()> BackendLookup::answerStamp(const GeminiKeyManager& geminiKey) const {
  std::filesystem::path file;
  if (address_.localSocket) file = platform::FileUserDefaults::defaultFile().parent_path() / "backend.json";
  return [&geminiKey, file] {
    std::string stamp = std::to_string(geminiKey.changes());
    if (file.empty()) return stamp;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(file, error);
    return stamp + (error ? " none" : " " + std::to_string(written.time_since_epoch().count()));
  };
}

}  // namespace quorvelle
