#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quorvelle {

struct TranslationResult {
  // The language a word's translation went through where the dictionaries into the target lacked it, and
  // its word there ("German", "Glück").
  struct Pivot {
    std::string language;
    std::string word;
    friend bool operator==(const Pivot&, const Pivot&) = default;
  };

  std::string translated;
  // The engine that translated it, where no dictionary did ("the language model qwen2.5:7b at ...",
  // "Apertium"): shown beside the translation, never inside it.
  std::optional<std::string> engine = std::nullopt;
  // Shown beside it the same way.
  std::optional<Pivot> through = std::nullopt;

  // Nothing when `json` is not an object whose "translated" is a string; "engine" is optional text,
  // "through" an optional object of "language" and "word" (text; the language not empty).
  static std::optional<TranslationResult> decode(const nlohmann::json& json);
  friend bool operator==(const TranslationResult&, const TranslationResult&) = default;
};

}  // namespace quorvelle
