#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/GeminiKeyManager.h"
#include "app/LookupClient.h"
#include "platform/CancelToken.h"
#include "platform/Executor.h"
#include "platform/HttpClient.h"
#include "platform/linux/UnixSocketHttpClient.h"
#include "program/LocalBackend.h"

namespace quorvelle {

// The lookup client and the backend it asks: the one QUORVELLE_BACKEND_URL names, or the local backend,
// started here when nothing answers on its socket yet. Ends after everything that sends it requests.
class BackendLookup {
 public:
  BackendLookup(platform::HttpClient& http, platform::Executor& executor, const GeminiKeyManager& geminiKey,
                const std::filesystem::path& programFolder, const LocalBackend::FirstRequests& first);

  LookupClient& client() { return *lookup_; }

  // Whether refine works without the user's Gemini key (the backend has a refiner of its own), for the
  // windows and the delegate that ask before they ask for a key.
  std::function<void(platform::CancelToken, std::function<void(bool)>)> refineWithoutKey();

  // What the backend's answers depend on besides a request: the Gemini key the user stores and, for this
  // program's own backend, its settings file (beside the program's) as last written. Checked at each popup
  // that could show an answer kept from before.
  std::function<std::string()> answerStamp(const GeminiKeyManager& geminiKey) const;

  // The backend's address: the one compiled in (the local backend, on its socket in the user's runtime
  // folder), unless QUORVELLE_BACKEND_URL in the environment names another (for development and tests;
  // user settings never carry it). `url` is empty when the local backend's socket has no place: every
  // request then fails as a bad address, and the log says why.
  struct Address {
    std::string url;
    std::optional<std::string> localSocket;  // the compiled-in local backend's socket
  };

 private:
  const Address address_;
  std::filesystem::path localExecutable_;
  std::unique_ptr<LocalBackend> local_;
  platform::UnixSocketHttpClient localHttp_;
  std::optional<LocalBackendTransport> transport_;
  std::optional<LookupClient> lookup_;
};

}  // namespace quorvelle
