#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvelle::backend {

// `items` in one line of prose: each after the one before it with `separator`, the last with `last`
// ("a, b and c" with ", " and " and "; "дом; жилище" with "; "). Empty for no items.
std::string joinedList(const std::vector<std::string>& items, std::string_view separator,
                       std::string_view last);
inline std::string joinedList(const std::vector<std::string>& items, std::string_view separator) {
  return joinedList(items, separator, separator);
}

}  // namespace quorvelle::backend
