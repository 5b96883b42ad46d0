#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct wl_buffer;
struct wl_compositor;
struct wl_output;
struct wl_pointer;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace platform {

class WaylandConnection;
class WaylandOutputPlaces;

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
  struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
  };

  // Nothing when the compositor lacks layer-shell, shared memory or a seat.
  static std::unique_ptr<LayerShellInputCatcher> create(WaylandConnection& wayland, Handler handler);
  ~LayerShellInputCatcher();
  LayerShellInputCatcher(const LayerShellInputCatcher&) = delete;
  LayerShellInputCatcher& operator=(const LayerShellInputCatcher&) = delete;

  // Covers every output.
  void cover();
  // Presses in `hole` are left to what lies below; nothing: no hole.
  void setHole(std::optional<DesktopRect> hole);
  void uncover();
  bool covering() const { return !covers_.empty(); }
  // Where the pointer is on the desktop (x, y downward, as X counts), while it is over the catcher's
  // surfaces (not in the hole); nothing otherwise. A surface mapped above the catcher would not be
  // entered while the pointer rests on it (sway), so a locator asks here first.
  std::optional<std::pair<double, double>> pointer() const { return pointerAt_; }

  // For the listeners (C callbacks); not part of the interface.
  struct Cover {
    LayerShellInputCatcher* owner = nullptr;
    wl_output* output = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0;
    int height = 0;
  };
  void seatCapabilities(std::uint32_t capabilities);
  void configured(Cover& cover, std::uint32_t serial, std::uint32_t width, std::uint32_t height);
  void pointerFocus(wl_surface* surface, double x, double y);
  void pointerMoved(double x, double y);
  void button(std::uint32_t button, bool pressed);
  void wheel();

 private:
  LayerShellInputCatcher(WaylandConnection& wayland, Handler handler);
  bool ours(wl_surface* surface) const;
  void applyHole(Cover& cover);
  void coverOutput(wl_output* output);
  void outputChanged(wl_output* output, bool added);

  WaylandConnection& wayland_;
  Handler handler_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  std::unique_ptr<WaylandOutputPlaces> outputs_;
  int outputHandler_ = 0;
  std::vector<std::unique_ptr<Cover>> covers_;
  std::optional<DesktopRect> hole_;
  wl_surface* pointerFocus_ = nullptr;
  std::optional<std::pair<double, double>> pointerAt_;
};

}  // namespace platform
