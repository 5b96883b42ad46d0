#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quorvelle {

// What the backend offers for refining: whether it refines without the user's Gemini key (a language
// model of the user's own is configured there), and through what.
struct RefineStatus {
  bool withoutKey = false;
  std::string engine;  // "qwen2.5:7b at http://localhost:11434/v1"; empty when none

  // Nothing when `json` is not an object whose "withoutKey" is a boolean; "engine" is optional text.
  static std::optional<RefineStatus> decode(const nlohmann::json& json);
};

}  // namespace quorvelle
