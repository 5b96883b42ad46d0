#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quorvelle {

struct TranslationResult {
  std::string translated;
  // The engine that translated it, where no dictionary did ("the language model qwen2.5:7b at ..."): shown
  // beside the translation, never inside it.
  std::optional<std::string> engine = std::nullopt;

  // Nothing when `json` is not an object whose "translated" is a string; "engine" is optional text.
  static std::optional<TranslationResult> decode(const nlohmann::json& json);
  friend bool operator==(const TranslationResult&, const TranslationResult&) = default;
};

}  // namespace quorvelle
