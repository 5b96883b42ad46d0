#include "app/RefineStatus.h"

#include <nlohmann/json.hpp>

namespace quorvelle {

std::optional<RefineStatus> RefineStatus::decode(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto withoutKey = json.find("withoutKey");
  if (withoutKey == json.end() || !withoutKey->is_boolean()) return std::nullopt;
  RefineStatus status{withoutKey->get<bool>(), {}};
  if (const auto engine = json.find("engine"); engine != json.end() && engine->is_string())
    status.engine = engine->get<std::string>();
  return status;
}

}  // namespace quorvelle
