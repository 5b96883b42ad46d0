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
  if (const auto through = json.find("through"); through != json.end() && through->is_object()) {
    const auto language = through->find("language");
    const auto word = through->find("word");
    if (language != through->end() && language->is_string() &&
        !language->get_ref<const std::string&>().empty()) {
      result.through = Pivot{language->get<std::string>(),
                             word != through->end() && word->is_string() ? word->get<std::string>() : ""};
    }
  }
  return result;
}

}  // namespace quorvelle
