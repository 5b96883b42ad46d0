#include "app/TranslationResult.h"

#include <nlohmann/json.hpp>

namespace quorvelle {

std::optional<TranslationResult> TranslationResult::decode(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find("translated");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  TranslationResult result{it->get<std::string>(), std::nullopt};
  if (const auto engine = json.find("engine");
      engine != json.end() && engine->is_string() && !engine->get_ref<const std::string&>().empty()) {
    result.engine = engine->get<std::string>();
  }
  return result;
}

}  // namespace quorvelle
