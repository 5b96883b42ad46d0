#pragma once

#include <optional>
#include <vector>

#include "platform/Screens.h"

namespace platform::fake {

// Screens with geometry set by the test; the main screen is the first one.
class StoredScreens final : public Screens {
 public:
  std::vector<Screen> list;
  Point mouse;
  // How often the pointer's place was asked for (a round trip to a real window server each time).
  mutable int mouseLookups = 0;

  std::vector<Screen> screens() const override { return list; }
  std::optional<Screen> mainScreen() const override {
    if (list.empty()) return std::nullopt;
    return list.front();
  }
  Point mouseLocation() const override {
    ++mouseLookups;
    return mouse;
  }
};

}  // namespace platform::fake
