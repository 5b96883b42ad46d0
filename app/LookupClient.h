#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/DictionaryEntry.h"
#include "app/GeminiKeyManager.h"
#include "app/LookupError.h"
#include "app/RefineResult.h"
#include "app/RefineStatus.h"
#include "app/TranslationResult.h"
#include "platform/CancelToken.h"
#include "platform/Executor.h"
#include "platform/HttpClient.h"

namespace quorvelle {

// The application's client of its own backend: translate, refine, dictionary lookup and the address of
// the pronunciation audio proxy. Every reply is one JSON envelope; transport failures, malformed replies
// and refusals come back as LookupError values, and each failure leaves one log line (the call, how it
// failed, the HTTP status; never the user's text or key).
//
// Call from the main thread. Each operation returns at once; its completion runs exactly once as a job on
// the main executor, where the reply is also decoded. Cancelling the token while the transfer runs ends
// the call with backendUnreachable; once the reply has arrived it is delivered regardless. Calls are
// independent and may overlap. The client keeps no per-call state; the references must outlive it and
// the calls under way.
class LookupClient {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{60'000};

  template <class T>
  using Completion = std::function<void(LookupResult<T>)>;

  // `baseURL`: the backend's address (compiledBackendURL() in the program, a loopback server in tests).
  // `defaultRefinePrompt`: the settings' default prompt, which refine never sends.
  // `geminiKey` must deliver its reads on `mainExecutor`.
  // `token`: sent as "Authorization: Bearer TOKEN" with every request but the recordings' (a backend shared
  // over TCP asks for one); none when empty. `unreachable`: what a backendUnreachable error tells the user
  // (unreachableBackendText); empty: a general sentence. `unreadable`: what follows "Server returned an
  // unexpected response (HTTP N)." (unreadableBackendText); empty: nothing.
  LookupClient(platform::HttpClient& http, platform::Executor& mainExecutor,
               const GeminiKeyManager& geminiKey, std::string baseURL, std::string defaultRefinePrompt,
               std::chrono::milliseconds requestTimeout = kRequestTimeout, std::string token = {},
               std::string unreachable = {}, std::string unreadable = {});

  void translate(const std::string& text, const std::string& target, platform::CancelToken cancel,
                 Completion<TranslationResult> completion) const {
    translate(text, target, {}, std::move(cancel), std::move(completion));
  }
  // The same with the user's own languages (program codes, most used first), which the backend prefers
  // where it cannot tell the text's language for sure; sent as "?languages=es,pt".
  void translate(const std::string& text, const std::string& target,
                 const std::vector<std::string>& languages, platform::CancelToken cancel,
                 Completion<TranslationResult> completion) const;
  // Reads the Gemini key (GeminiKeyManager) from the keyring at every call, without waiting for it on the
  // calling thread. A keyring that fails or does not answer ends the call with a server error saying so
  // (GeminiKeyManager::kKeyringDidNotAnswer), before anything is sent.
  void refine(const std::string& text, const std::string& prompt, const std::string& language,
              platform::CancelToken cancel, Completion<RefineResult> completion) const;
  // The same with the key the caller has just read for this refine (GeminiKeyManager::readKey): the
  // keyring is not asked again. A failed or unavailable read ends the call as above.
  void refine(const std::string& text, const std::string& prompt, const std::string& language,
              platform::SecretReadResult key, platform::CancelToken cancel,
              Completion<RefineResult> completion) const;
  // Asks the backend whether it refines without the user's Gemini key (GET status/refine), before the
  // user is sent to enter one. A backend that cannot say (unreachable, or one without that answer) counts
  // as needing the key: the completion gets false.
  void refineWorksWithoutKey(platform::CancelToken cancel, std::function<void(bool)> completion) const;
  // Readies the transport for the first request (see HttpClient::prepare); sends nothing.
  void prepare() const { http_.prepare(); }
  void lookup(const std::string& word, const std::string& accent, platform::CancelToken cancel,
              Completion<DictionaryEntry> completion) const;
  // The proxy address through which the recording at `audioUrl` is played; nothing when none can be formed.
  // Sends nothing.
  std::optional<std::string> audioProxyURL(const std::string& audioUrl) const;

 private:
  // Sends the refine with `key` (ok or notFound).
  void sendRefine(const std::string& text, const std::string& prompt, const std::string& language,
                  platform::SecretReadResult key, platform::CancelToken cancel,
                  Completion<RefineResult> completion) const;
  platform::HttpRequest jsonPost(std::string_view path, const std::string& body,
                                 platform::CancelToken cancel) const;
  // `endpoint` names the call in the log line of a failure; a string literal.
  template <class T>
  void request(std::string_view endpoint, platform::HttpRequest request, Completion<T> completion) const;

  platform::HttpClient& http_;
  platform::Executor& mainExecutor_;
  const GeminiKeyManager& geminiKey_;
  std::string baseURL_;
  std::string defaultRefinePrompt_;
  std::chrono::milliseconds requestTimeout_;
  std::string token_;
  std::string unreachable_;
  std::string unreadable_;
};

}  // namespace quorvelle
