#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/desktop/wayland/LayerShellOverlay.h"

namespace platform {

class WaylandConnection;

// Presses that go to Wayland-native applications, which an X client never sees, caught while something
// of the program (the popup) needs to know of them: a transparent layer-shell surface on the overlay
// layer over every output (anchored to every edge, no exclusive zone) takes every press of a pointer
// button and every wheel turn outside a hole, the program's own window, which stays reachable below it.
// It never takes the keyboard: keys, Escape among them, stay with the application that has it (taking it
// would leave the application unfocused, and its accessible text unreadable, while the popup shows).
//
// A caught press is the surface's: it does not reach the application below.
//
// The connection must outlive the catcher. Main thread only; the handler runs on the main thread.
class LayerShellInputCatcher {
 public:
  struct Press {
    enum class Kind { leftButton, rightButton, otherButton, wheel };
    Kind kind = Kind::leftButton;
  };
  using Handler = std::function<void(const Press&)>;
  // A rectangle of the desktop, as X and XWayland count it: x and y of its top-left corner, y downward.
  using DesktopRect = LayerShellOverlay::DesktopRect;

  // Nothing when the compositor lacks layer-shell, shared memory or a seat.
  static std::unique_ptr<LayerShellInputCatcher> create(WaylandConnection& wayland, Handler handler);
  ~LayerShellInputCatcher();
  LayerShellInputCatcher(const LayerShellInputCatcher&) = delete;
  LayerShellInputCatcher& operator=(const LayerShellInputCatcher&) = delete;

  // Covers every output.
  void cover() { overlay_.cover(); }
  // Presses in `hole` are left to what lies below; nothing: no hole.
  void setHole(std::optional<DesktopRect> hole) { overlay_.setHole(hole); }
  void uncover() { overlay_.uncover(); }
  bool covering() const { return overlay_.covering(); }
  // Runs when the compositor has mapped the surfaces of a cover() (LayerShellOverlay::setDrawnHandler).
  void setDrawnHandler(std::function<void()> drawn) { overlay_.setDrawnHandler(std::move(drawn)); }
  // How many outputs' surfaces are in place.
  int mappedSurfaces() const { return overlay_.mappedSurfaces(); }
  // Where the pointer is on the desktop (x, y downward, as X counts), while it is over the catcher's
  // surfaces (not in the hole); nothing otherwise. A surface mapped above the catcher would not be
  // entered while the pointer rests on it (sway), so a locator asks here first.
  std::optional<std::pair<double, double>> pointer() const { return overlay_.pointer(); }

 private:
  LayerShellInputCatcher(WaylandConnection& wayland, Handler handler);

  Handler handler_;
  LayerShellOverlay overlay_;
};

}  // namespace platform
