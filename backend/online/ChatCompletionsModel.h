#pragma once

#include <string>

#include "backend/online/OnlineCall.h"
#include "backend/online/WebRequest.h"

namespace quorvelle::backend {

// A language model behind an OpenAI-compatible chat-completions endpoint: Ollama
// (http://localhost:11434/v1), llama.cpp's llama-server (http://localhost:8080/v1), or a server on the
// user's network. Requests go to ADDRESS/chat/completions, with "Authorization: Bearer KEY" when a key is
// set.
//
// The answer is the model's text only: reasoning between <think> tags and a preamble ("Here is the
// corrected version:") are dropped. Limits fit a 7-billion-parameter model on an older CPU (about 8 tokens
// a second, after loading the model for the first request), within the minute the popup waits. Failures
// name their cause: the server not running, the model not pulled, the address refused, a key refused.
//
// complete() blocks; any thread may call it, several at once.
class ChatCompletionsModel {
 public:
  struct Settings {
    std::string address;  // the base address, up to and with "/v1"
    std::string model;
    std::string key;  // empty: none sent
    OnlineLimits limits{.budget = std::chrono::milliseconds(55'000),
                        .connect = std::chrono::milliseconds(5'000),
                        .retries = 3,
                        .firstWait = std::chrono::milliseconds(2'000),
                        .longestWait = std::chrono::milliseconds(8'000)};
    // The longest answer asked for, in tokens: three variants of a long paragraph.
    int maxTokens = 1024;
  };

  explicit ChatCompletionsModel(Settings settings) : settings_(std::move(settings)) {}

  // `purpose` names the call in the log ("refine", "translation").
  Outcome complete(const std::string& system, const std::string& user, const char* purpose) const;

  // "MODEL at ADDRESS", for status answers.
  std::string describe() const;
  const Settings& settings() const { return settings_; }

  // The model's text without reasoning, a preamble or a closing offer of more help.
  static std::string answerTextOnly(std::string text);

 private:
  Settings settings_;
};

// The answer for a call to a server the user named in the backend's settings that did not answer:
// `service` as the user would call it ("The language model server"), `address` and the `setting` that
// holds it, and `start`: how to start such a server on this machine. `budget` is the call's time limit.
Outcome unanswered(const WebReply& reply, const std::string& service, const std::string& address,
                   const std::string& setting, const std::string& start, std::chrono::milliseconds budget);

}  // namespace quorvelle::backend
