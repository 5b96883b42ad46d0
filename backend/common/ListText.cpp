#include "backend/common/ListText.h"

namespace quorvelle::backend {

std::string joinedList(const std::vector<std::string>& items, std::string_view separator,
                       std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? last : separator;
    text += items[i];
  }
  return text;
}

}  // namespace quorvelle::backend
