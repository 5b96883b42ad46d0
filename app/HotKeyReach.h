#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/PopupMode.h"

namespace quorvelle {

// Whether the program's own hot keys reach it whichever application has the focus, and, where they do
// not, the commands the user binds in the desktop's keyboard settings instead.
//
// The program grabs its hot keys from the X server. In a Wayland session (under XWayland) those fire only
// while an X window has the focus: with a Wayland-native application in front the key goes to that
// application. There, unless the desktop itself bound the program's shortcuts (the GlobalShortcuts
// portal, where the session offers one that binds), the user binds `quorvelle --translate` and
// `quorvelle --refine` to keys; each hands its request to the running copy.
//
// needsDesktopCommands() is the one place that decides this; the settings window shows the commands
// while it is true. Main thread only.
class HotKeyReach {
 public:
  struct Session {
    // A Wayland session: the X server is XWayland (chosen by what the session offers, WAYLAND_DISPLAY).
    bool wayland = false;
    // XDG_CURRENT_DESKTOP, only to say where that desktop keeps its keyboard shortcuts.
    std::string desktop;
    // The command that starts this program: "quorvelle" when that is the one on PATH, else its path.
    std::string program = "quorvelle";
  };

  explicit HotKeyReach(Session session);

  // What the desktop did with the shortcuts the program asked it for: bound them (its keys then reach
  // the program whatever has the focus), or bound nothing (as some portals do while answering success).
  void setDesktopBoundShortcuts(bool bound);
  bool desktopBoundShortcuts() const { return desktopBound_; }

  // True when the program's hot keys cannot reach it while a Wayland-native application has the focus
  // and the desktop has bound no shortcut for it: the user needs to bind the commands.
  bool needsDesktopCommands() const;
  // `observer` runs after each change of needsDesktopCommands(), as long as `alive` has not expired.
  void observe(std::weak_ptr<void> alive, std::function<void()> observer);

  // The exact command that does what the hot key of `mode` does ("quorvelle --translate").
  std::string command(PopupMode mode) const;
  // Where the desktop in use keeps the shortcuts the user binds, in a sentence's words.
  std::string whereToBind() const;

  const Session& session() const { return session_; }

 private:
  Session session_;
  bool desktopBound_ = false;
  struct Observer {
    std::weak_ptr<void> alive;
    std::function<void()> call;
  };
  std::vector<Observer> observers_;
};

}  // namespace quorvelle
