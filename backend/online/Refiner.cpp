#include "backend/online/Refiner.h"

#include "backend/online/OnlineSentenceEngines.h"
#include "shared/RefinePrompt.h"

namespace quorvelle::backend {
namespace {

GeminiModel::Settings geminiSettings(const Config& config) {
  GeminiModel::Settings settings;
  settings.address = config.geminiAddress;
  settings.model = config.geminiModel;
  return settings;
}

std::optional<ChatCompletionsModel> chatModel(const Config& config) {
  if (config.chatAddress.empty()) return std::nullopt;
  ChatCompletionsModel::Settings settings;
  settings.address = config.chatAddress;
  settings.model = config.chatModel;
  settings.key = config.chatKey;
  return ChatCompletionsModel(std::move(settings));
}

}  // namespace

Refiner::Refiner(const Config& config) : gemini_(geminiSettings(config)), chat_(chatModel(config)) {}

const std::string& Refiner::defaultPrompt() {
  static const std::string kPrompt(shared::kDefaultRefinePrompt);
  return kPrompt;
}

std::string Refiner::instruction(const std::string& prompt, const std::string& language) {
  std::string text = prompt.empty() ? defaultPrompt() : prompt;
  const std::string name = languageName(language);
  if (!name.empty() && language != "en") text += "\n\nMy own language is " + name + ".";
  return text;
}

Outcome Refiner::refine(const std::string& draft, const std::string& prompt, const std::string& language,
                        const std::string& key) const {
  const std::string system = instruction(prompt, language);
  if (chat_) return chat_->complete(system, draft, "refine");
  if (key.empty()) {
    return Outcome::refusal(422,
                            "Refining needs your Gemini API key: enter it in Quorvelle's settings (the "
                            "Gemini key field), or name a language model of your own in the "
                            "backend's settings (chatAddress).");
  }
  return gemini_.generate(system, draft, key, "refine");
}

}  // namespace quorvelle::backend
