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

// A transparent layer-shell surface over every output of a Wayland session, while cover() holds: on the
// overlay layer, anchored to every edge, no exclusive zone, and never the keyboard. The overlay binds its
// own compositor, shared memory, layer-shell and seat (a proxy has one listener, and the connection's
// shared seat may have another's), follows the pointer of that seat over its surfaces, and tells where on
// the desktop that is through the outputs' places (xdg-output's logical position): x and y of the desktop
// as X and XWayland count them, y downward.
//
// What the overlay is for lies with its owner: the pointer events on its surfaces (`Pointer`), and the
// part of each surface that takes input (setHole()). The connection must outlive the overlay. Main thread
// only; the callbacks run on the main thread, from the connection's dispatch.
class LayerShellOverlay {
 public:
  // A point of the desktop: x, y downward.
  using DesktopPoint = std::pair<double, double>;
  // A rectangle of the desktop: x and y of its top-left corner, y downward.
  struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DesktopRect&, const DesktopRect&) = default;
  };
  // What the pointer does over the overlay's surfaces (over another surface of this program's connection,
  // or nowhere, nothing runs). Each may be empty.
  struct Pointer {
    // The pointer entered a surface: where on the desktop, or nothing when its output's place is unknown.
    std::function<void(std::optional<DesktopPoint> at)> entered;
    // A pointer button (a Linux input event code, BTN_LEFT...) was pressed.
    std::function<void(std::uint32_t button)> pressed;
    // The wheel turned.
    std::function<void()> wheel;
  };

  // True when the compositor offers what an overlay needs: layer-shell, shared memory, a compositor and a
  // seat, on a connection that works.
  static bool supported(WaylandConnection& wayland);

  // `name` is the layer surfaces' namespace, which tells the compositor what they are for. With
  // `followOutputs`, an output plugged in while the overlay covers is covered too, and one taken away lets
  // go of its surface; without, the overlay covers the outputs cover() found.
  LayerShellOverlay(WaylandConnection& wayland, std::string name, Pointer pointer, bool followOutputs);
  ~LayerShellOverlay();
  LayerShellOverlay(const LayerShellOverlay&) = delete;
  LayerShellOverlay& operator=(const LayerShellOverlay&) = delete;

  // True when cover() can map anything: the connection works, the globals are bound and outputs are known.
  bool canCover() const;
  // True while the seat has a pointer.
  bool hasPointer() const { return pointer_ != nullptr; }
  // Maps a surface on every output (when not covering already).
  void cover();
  void uncover();
  bool covering() const { return !covers_.empty(); }
  // How many of the surfaces the compositor has configured and the overlay has drawn (one per output, once
  // covering has settled).
  int mappedSurfaces() const;
  // Runs when the compositor has taken the drawing of every surface (it answered a sync after the last
  // commit): they are all mapped there.
  void setDrawnHandler(std::function<void()> drawn) { drawn_ = std::move(drawn); }
  // Input in `hole` is left to what lies below; nothing: no hole.
  void setHole(std::optional<DesktopRect> hole);
  // Where the pointer is on the desktop while it is over one of the surfaces (not in the hole); nothing
  // otherwise.
  std::optional<DesktopPoint> pointer() const { return pointerAt_; }

  // For the listeners (C callbacks); not part of the interface.
  struct Cover {
    LayerShellOverlay* owner = nullptr;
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
  bool ours(wl_surface* surface) const;
  void applyHole(Cover& cover);
  void coverOutput(wl_output* output);
  void outputChanged(wl_output* output, bool added);
  void destroy(Cover& cover);

  WaylandConnection& wayland_;
  std::string name_;
  Pointer events_;
  bool followOutputs_ = false;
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
  std::optional<DesktopPoint> pointerAt_;
  std::function<void()> drawn_;
  int drawing_ = 0;  // surfaces committed whose sync has not been answered yet
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
