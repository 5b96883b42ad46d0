#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend/common/Config.h"
#include "backend/common/SentenceEngine.h"
#include "backend/online/ChatCompletionsModel.h"
#include "backend/online/GeminiModel.h"
#include "backend/online/LibreTranslateClient.h"
#include "backend/online/StoredGeminiKey.h"

namespace quorvelle::backend {

// The sentence engines on the network that the user enabled: those named in the configuration and,
// unless the configuration turns it off, Gemini with the key stored in the desktop keyring. In the order
// to ask them: the chat-completions endpoint (the user's own model, nothing leaves their network), then
// LibreTranslate, then Gemini. Empty when none is enabled. Plug each into the service
// (Service::addSentenceEngine), after the offline engines.
std::vector<std::unique_ptr<SentenceEngine>> makeOnlineSentenceEngines(const Config& config);

// The English name of a language the program names by `code` ("de" -> "German", "en" -> "English",
// "zh-CN" -> "Chinese (Simplified)"); empty for a code it does not know.
std::string languageName(const std::string& code);

// What a model is told to translate `source` into `target` (a code languageName() knows; `source` may be
// empty: unknown).
std::string translationInstruction(const std::string& source, const std::string& target);

// Gemini with the key the program stored in the desktop keyring. It serves while a key is stored (read
// again every few seconds), into English and every target language of the program.
class GeminiSentenceEngine final : public SentenceEngine {
 public:
  GeminiSentenceEngine(GeminiModel model, std::shared_ptr<StoredGeminiKey> key)
      : model_(std::move(model)), key_(std::move(key)) {}
  std::string name() const override { return "Gemini"; }
  bool serves(const std::string& source, const std::string& target) const override;
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) override;

 private:
  GeminiModel model_;
  std::shared_ptr<StoredGeminiKey> key_;
};

// A LibreTranslate server the user named. It serves the languages the server lists (every language
// while the server cannot be asked, so that a translation says why it fails).
class LibreTranslateEngine final : public SentenceEngine {
 public:
  explicit LibreTranslateEngine(LibreTranslateClient::Settings settings) : client_(std::move(settings)) {}
  std::string name() const override { return "LibreTranslate"; }
  std::string credit() const override;
  bool serves(const std::string& source, const std::string& target) const override;
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) override;

 private:
  LibreTranslateClient client_;
};

// A language model behind an OpenAI-compatible chat-completions endpoint the user named: every language
// the program knows.
class ChatSentenceEngine final : public SentenceEngine {
 public:
  explicit ChatSentenceEngine(ChatCompletionsModel::Settings settings) : model_(std::move(settings)) {}
  std::string name() const override { return "the language model " + model_.describe(); }
  bool serves(const std::string& source, const std::string& target) const override;
  Outcome translate(const std::string& text, const std::string& source, const std::string& target) override;

 private:
  ChatCompletionsModel model_;
};

}  // namespace quorvelle::backend
