#pragma once

#include <string>

#include "backend/common/Config.h"
#include "backend/online/OnlineCall.h"

namespace quorvelle::backend {

// Google's Gemini models through the generateContent REST call, with the user's API key. The key travels
// in the "x-goog-api-key" header only (never in the address) and is neither logged nor kept.
//
// The answer is the text of the first candidate's parts, without the parts marked as thought. Every
// failure becomes one plain sentence: no key, a key refused, a quota used up (and when to try again),
// an overloaded model, an answer blocked or cut off, no network, a time-out. An overloaded or failing
// model, a short quota wait and a broken connection are tried again within the limits.
//
// generate() blocks; any thread may call it, several at once.
class GeminiModel {
 public:
  struct Settings {
    // The API's base address; requests go to ADDRESS/models/MODEL:generateContent.
    std::string address = kDefaultGeminiAddress;
    std::string model = kDefaultGeminiModel;
    OnlineLimits limits;
  };

  explicit GeminiModel(Settings settings) : settings_(std::move(settings)) {}

  // `system` as the system instruction, `user` as the user's text. `purpose` names the call in the log
  // ("refine", "translation").
  Outcome generate(const std::string& system, const std::string& user, const std::string& key,
                   const char* purpose) const;

  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

}  // namespace quorvelle::backend
