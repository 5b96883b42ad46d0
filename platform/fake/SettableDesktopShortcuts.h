#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/DesktopShortcuts.h"
#include "platform/NotificationCenter.h"

namespace platform::fake {

// What the desktop holds, as the test sets it: nothing at first (unavailable). Each set() posts kDidChange
// on the center given at construction. Main thread only; the center must outlive this object.
class SettableDesktopShortcuts final : public DesktopShortcuts {
 public:
  explicit SettableDesktopShortcuts(NotificationCenter& center = NotificationCenter::defaultCenter())
      : center_(center) {}

  State state() const override { return state_; }
  std::optional<std::string> boundTrigger(const std::string& name) const override {
    const auto found = triggers_.find(name);
    if (state_ != State::bound || found == triggers_.end()) return std::nullopt;
    return found->second;
  }

  // `triggers`: shortcut name -> the desktop's key, for the bound state.
  void set(State state, std::map<std::string, std::string> triggers = {}) {
    state_ = state;
    triggers_ = std::move(triggers);
    center_.post(kDidChange);
  }

 private:
  NotificationCenter& center_;
  State state_ = State::unavailable;
  std::map<std::string, std::string> triggers_;
};

}  // namespace platform::fake
