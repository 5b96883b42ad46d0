#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct wl_buffer;
struct wl_compositor;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xkb_context;
struct xkb_keymap;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace platform {

class WaylandConnection;
class WaylandOutputPlaces;

// Presses that go to Wayland-native applications, which an X client never sees, caught while something
// of the program (the popup) needs to know of them: a transparent layer-shell surface on the overlay
// layer over every output (anchored to every edge, no exclusive zone) takes every press of a pointer
// button and every wheel turn outside a hole, the program's own window, which stays reachable below it.
// With the keyboard asked for, the surface takes the keyboard from the focused application too (the
// layer's exclusive keyboard interactivity): its keys come here and go nowhere else until uncover(),
// after which the compositor gives the keyboard back to the application that had it.
//
// A caught press is the surface's: it does not reach the application below.
//
// The connection must outlive the catcher. Main thread only; the handler runs on the main thread.
class LayerShellInputCatcher {
 public:
  struct Press {
    enum class Kind { leftButton, rightButton, otherButton, wheel, key };
    Kind kind = Kind::leftButton;
    // For keys: the XKB name of the key (its physical position: "ESC", "TAB", "AC01"); empty when the
    // compositor gave no keymap.
    std::string keyName;
    // For keys: a modifier (Shift, Ctrl, Alt, Super, AltGr, ...), pressed alone or to start a chord.
    bool modifier = false;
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

  // Covers every output (again with a new keyboard choice when covering already).
  void cover(bool takeKeyboard);
  // Presses in `hole` are left to what lies below; nothing: no hole.
  void setHole(std::optional<DesktopRect> hole);
  void uncover();
  bool covering() const { return !covers_.empty(); }
  // Whether the last cover() asked for the keyboard and the compositor gave it.
  bool hasKeyboard() const { return keyboardFocus_ != nullptr; }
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
  void keymap(int fd, std::uint32_t size);
  void keyboardFocus(wl_surface* surface) { keyboardFocus_ = surface; }
  void key(std::uint32_t key, bool pressed);

 private:
  LayerShellInputCatcher(WaylandConnection& wayland, Handler handler);
  bool ours(wl_surface* surface) const;
  void applyHole(Cover& cover);

  WaylandConnection& wayland_;
  Handler handler_;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_layer_shell_v1* layerShell_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  wl_keyboard* keyboard_ = nullptr;
  std::unique_ptr<WaylandOutputPlaces> outputs_;
  std::vector<std::unique_ptr<Cover>> covers_;
  std::optional<DesktopRect> hole_;
  bool takeKeyboard_ = false;
  wl_surface* pointerFocus_ = nullptr;
  std::optional<std::pair<double, double>> pointerAt_;
  wl_surface* keyboardFocus_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
};

}  // namespace platform
