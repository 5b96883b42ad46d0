#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "backend/online/OnlineCall.h"

namespace quorvelle::backend {

// A LibreTranslate server the user named: POST ADDRESS/translate {"q", "source", "target", "format":
// "text", "api_key"?} -> {"translatedText"}, and GET ADDRESS/languages for the languages it has. Failures
// become one plain sentence (the server not running, the address refused, a key refused, a language it
// lacks, a limit on requests).
//
// Any thread may call, several at once; translate() and languages() block.
class LibreTranslateClient {
 public:
  struct Settings {
    std::string address;
    std::string key;  // empty: none sent
    OnlineLimits limits{.budget = std::chrono::milliseconds(30'000),
                        .connect = std::chrono::milliseconds(5'000),
                        .retries = 1,
                        .firstWait = std::chrono::milliseconds(500),
                        .longestWait = std::chrono::milliseconds(2'000)};
  };

  explicit LibreTranslateClient(Settings settings) : settings_(std::move(settings)) {}

  // `source` and `target` as the program names languages ("de", "zh-CN"); `source` empty lets the server
  // find it.
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) const;

  // The codes the server translates into, as the program names them; nothing while the server cannot be
  // asked. Asked once, then kept (a failed question is asked again a minute later).
  std::optional<std::set<std::string>> languages() const;

  const Settings& settings() const { return settings_; }

 private:
  // The server's code for a language of the program's.
  std::string serverCode(const std::string& code) const;

  Settings settings_;
  mutable std::mutex mutex_;
  mutable std::optional<std::set<std::string>> languages_;  // the server's own codes
  mutable std::chrono::steady_clock::time_point askedAt_{};
  mutable bool asked_ = false;
};

}  // namespace quorvelle::backend
