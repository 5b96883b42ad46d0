#pragma once

#include <optional>
#include <string>

namespace platform {

// The desktop's own shortcut service, where the session has one that binds (the GlobalShortcuts portal of
// KDE Plasma 6 or GNOME 48): the program's named shortcuts ("translate", "refine") are then the desktop's,
// shown and changed in the desktop's keyboard settings, and may be bound to other keys than the program
// asked for. What the desktop bound is what the user must be shown.
//
// Every change of state or of a bound trigger is posted as kDidChange on
// NotificationCenter::defaultCenter(), on the main thread, without user info. Main thread only.
class DesktopShortcuts {
 public:
  enum class State {
    // The session offers no such service (or not yet asked): the program's own hot keys are all there is.
    unavailable,
    // Asked; no answer yet (GNOME waits for the user's consent). The program's own hot keys work meanwhile.
    binding,
    // The desktop holds the program's shortcuts: boundTrigger() tells each one's key.
    bound,
    // The desktop answered and bound nothing (KDE Plasma 5.27 does so; or the user refused its consent
    // dialog): the program's own hot keys stay, and the user has to bind the program's commands in the
    // desktop's keyboard settings to reach it from Wayland windows.
    boundNothing,
  };

  static constexpr const char* kDidChange = "quorvelle.desktopShortcutsDidChange";

  virtual ~DesktopShortcuts() = default;

  virtual State state() const = 0;
  // The desktop answered without binding anything: see State::boundNothing.
  bool boundNothing() const { return state() == State::boundNothing; }

  // While bound: the key the desktop bound for the named shortcut, as the desktop writes it ("Alt+T"), or
  // the empty text when it holds the shortcut with no key yet; nothing when it holds no shortcut of that
  // name (and in every other state).
  virtual std::optional<std::string> boundTrigger(const std::string& name) const = 0;
};

}  // namespace platform
