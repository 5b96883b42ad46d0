#include "backend/online/Refiner.h"

#include "backend/online/OnlineSentenceEngines.h"

namespace quorvelle::backend {
namespace {

// The program's default refine prompt, word for word: the program leaves it out of its requests, and a
// request without a prompt means this one.
// clang-format off
const char* const kDefaultPrompt =
    "Act as a casual, developer-friendly text refiner. I will give you rough drafts written in English or your own language. Rewrite them into clear, natural, modern English.\n"
    "\n"
    "Strict rules:\n"
    "1. Reply with exactly 3 rewritten variants of the whole draft: 1) natural & casual, 2) short & direct, 3) polite but still relaxed.\n"
    "2. Separate the variants with a line containing only \"---\".\n"
    "3. Rewrite only — keep the draft's intent, format, and point of view. The draft can be anything: a tweet, a post, a commit message, a reply. Do not turn it into a conversation: never start a variant with a greeting or filler opener (\"hey\", \"hi\", \"okay\", \"so\", \"well\"), and never add sign-offs or information that wasn't in the original. Start every variant directly with the rewritten content.\n"
    "4. Output in lowercase, casual style. Fix typos and grammar; replace stiff or broken phrases with natural native equivalents (e.g. phrasal verbs like \"brush up on\").\n"
    "5. Correct context mismatches (like choosing the right words for moving vs. traveling; drop slang the reader might not get).\n"
    "6. Keep technical terms, names, numbers, code, and identifiers exactly as written — never translate or \"fix\" them.\n"
    "7. Plain text only: no markdown, no numbering, no labels, no quotes, no explanations — nothing but the 3 variants and the separators.";
// clang-format on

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
  static const std::string kPrompt = kDefaultPrompt;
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
