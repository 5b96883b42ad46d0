#pragma once

#include <optional>
#include <string>

#include "backend/common/Config.h"
#include "backend/online/ChatCompletionsModel.h"
#include "backend/online/GeminiModel.h"

namespace quorvelle::backend {

// Rewrites a draft into variants with a language model: the chat-completions endpoint named in the
// configuration when there is one, otherwise Gemini with the key the request carries. An endpoint the
// user named wins over a key the program sends along: the user chose a model of their own, and with it
// nothing leaves their machine or network (the key is then not sent anywhere).
//
// The instruction is the request's prompt or, when it has none, the program's default prompt, followed
// by the user's own language (the default prompt speaks of it). The answer is the model's text as it
// gives it (variants separated by "---" lines). Refined answers are not cached: a key is never kept, and
// asking again is how a user gets other variants.
//
// refine() blocks; any thread may call it, several at once.
class Refiner {
 public:
  explicit Refiner(const Config& config);
  Refiner(GeminiModel gemini, std::optional<ChatCompletionsModel> chat)
      : gemini_(std::move(gemini)), chat_(std::move(chat)) {}

  // Whether refining works without the user's Gemini key, and through what ("qwen2.5:7b at
  // http://localhost:11434/v1"; empty when it does not).
  bool worksWithoutKey() const { return chat_.has_value(); }
  std::string engine() const { return chat_ ? chat_->describe() : std::string(); }

  // `prompt` empty: the default prompt. `language`: the code of the user's language ("de"), or empty.
  // `key`: the user's Gemini key, or empty.
  Outcome refine(const std::string& draft, const std::string& prompt, const std::string& language,
                 const std::string& key) const;

  // The program's default prompt (the one it never sends).
  static const std::string& defaultPrompt();
  // The system instruction for `prompt` (empty: the default) and the user's `language`.
  static std::string instruction(const std::string& prompt, const std::string& language);

 private:
  GeminiModel gemini_;
  std::optional<ChatCompletionsModel> chat_;
};

}  // namespace quorvelle::backend
