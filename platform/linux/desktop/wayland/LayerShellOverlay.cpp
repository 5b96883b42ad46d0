#include "platform/linux/desktop/wayland/LayerShellOverlay.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "platform/linux/desktop/wayland/WaylandOutputPlaces.h"
#include "platform/linux/desktop/wayland/WaylandShm.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace platform {
namespace {

// zwlr_layer_shell_v1 values (the protocol file the program carries lists no enums).
constexpr std::uint32_t kOverlayLayer = 3;
constexpr std::uint32_t kAllEdges = 1 | 2 | 4 | 8;
constexpr std::uint32_t kNoKeyboard = 0;

using Overlay = LayerShellOverlay;

const wl_seat_listener seatListener = {
    .capabilities =
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          static_cast<Overlay*>(data)->seatCapabilities(capabilities);
        },
    .name = [](void*, wl_seat*, const char*) {},
};

// Built field by field: later libwayland versions add events (sent only to newer seats than the one
// bound here) that an aggregate initialiser would have to name.
wl_pointer_listener makePointerListener() {
  wl_pointer_listener listener{};
  listener.enter = [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) {
    static_cast<Overlay*>(data)->pointerFocus(surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
  };
  listener.leave = [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
    static_cast<Overlay*>(data)->pointerFocus(nullptr, 0, 0);
  };
  listener.motion = [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    static_cast<Overlay*>(data)->pointerMoved(wl_fixed_to_double(x), wl_fixed_to_double(y));
  };
  listener.button = [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                       std::uint32_t state) {
    static_cast<Overlay*>(data)->button(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
  };
  listener.axis = [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {
    static_cast<Overlay*>(data)->wheel();
  };
  listener.frame = [](void*, wl_pointer*) {};
  listener.axis_source = [](void*, wl_pointer*, std::uint32_t) {};
  listener.axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {};
  listener.axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {};
  return listener;
}
const wl_pointer_listener pointerListener = makePointerListener();

const zwlr_layer_surface_v1_listener layerListener = {
    .configure =
        [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width,
           std::uint32_t height) {
          auto* cover = static_cast<Overlay::Cover*>(data);
          cover->owner->configured(*cover, serial, width, height);
        },
    // The compositor took the output away: its place in the list goes with the output's removal.
    .closed = [](void*, zwlr_layer_surface_v1*) {},
};

}  // namespace

bool LayerShellOverlay::supported(WaylandConnection& wayland) {
  return !wayland.broken() && wayland.offeredVersion(zwlr_layer_shell_v1_interface.name) != 0 &&
         wayland.offeredVersion(wl_shm_interface.name) != 0 &&
         wayland.offeredVersion(wl_compositor_interface.name) != 0 &&
         wayland.offeredVersion(wl_seat_interface.name) != 0;
}

LayerShellOverlay::LayerShellOverlay(WaylandConnection& wayland, std::string name, Pointer pointer,
                                     bool followOutputs)
    : wayland_(wayland), name_(std::move(name)), events_(std::move(pointer)), followOutputs_(followOutputs) {
  compositor_ = static_cast<wl_compositor*>(wayland.bind(wl_compositor_interface, 4));
  shm_ = static_cast<wl_shm*>(wayland.bind(wl_shm_interface, 1));
  layerShell_ = static_cast<zwlr_layer_shell_v1*>(wayland.bind(zwlr_layer_shell_v1_interface, 4));
  seat_ = static_cast<wl_seat*>(wayland.bind(wl_seat_interface, 5));
  if (seat_ != nullptr) wl_seat_add_listener(seat_, &seatListener, this);
  outputs_ = std::make_unique<WaylandOutputPlaces>(wayland);
  if (followOutputs_) {
    outputHandler_ =
        wayland.addOutputHandler([this](wl_output* output, bool added) { outputChanged(output, added); });
  }
  wayland.flush();
}

LayerShellOverlay::~LayerShellOverlay() {
  if (followOutputs_) wayland_.removeOutputHandler(outputHandler_);
  uncover();
  if (wayland_.broken()) return;
  outputs_.reset();
  if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (layerShell_ != nullptr) zwlr_layer_shell_v1_destroy(layerShell_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  wayland_.flush();
}

bool LayerShellOverlay::canCover() const {
  return !wayland_.broken() && compositor_ != nullptr && layerShell_ != nullptr &&
         !outputs_->outputs().empty();
}

void LayerShellOverlay::cover() {
  if (!canCover() || covering()) return;
  for (wl_output* output : outputs_->outputs()) coverOutput(output);
  wayland_.flush();
}

void LayerShellOverlay::coverOutput(wl_output* output) {
  auto c = std::make_unique<Cover>();
  c->owner = this;
  c->output = output;
  c->surface = wl_compositor_create_surface(compositor_);
  c->layer =
      zwlr_layer_shell_v1_get_layer_surface(layerShell_, c->surface, output, kOverlayLayer, name_.c_str());
  zwlr_layer_surface_v1_add_listener(c->layer, &layerListener, c.get());
  zwlr_layer_surface_v1_set_anchor(c->layer, kAllEdges);
  zwlr_layer_surface_v1_set_exclusive_zone(c->layer, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(c->layer, kNoKeyboard);
  zwlr_layer_surface_v1_set_size(c->layer, 0, 0);
  wl_surface_commit(c->surface);
  covers_.push_back(std::move(c));
}

void LayerShellOverlay::destroy(Cover& cover) {
  if (pointerFocus_ == cover.surface) {
    pointerFocus_ = nullptr;
    pointerAt_.reset();
  }
  zwlr_layer_surface_v1_destroy(cover.layer);
  wl_surface_destroy(cover.surface);
  if (cover.buffer != nullptr) wl_buffer_destroy(cover.buffer);
}

void LayerShellOverlay::outputChanged(wl_output* output, bool added) {
  // Only while covering: a screen plugged in meanwhile is covered too, one taken away lets go of its cover.
  if (!covering() || wayland_.broken()) return;
  if (added) return coverOutput(output);
  std::erase_if(covers_, [this, output](const std::unique_ptr<Cover>& c) {
    if (c->output != output) return false;
    destroy(*c);
    return true;
  });
}

void LayerShellOverlay::setHole(std::optional<DesktopRect> hole) {
  if (hole == hole_) return;
  hole_ = hole;
  for (auto& c : covers_) {
    if (c->buffer == nullptr) continue;  // applied when it is mapped
    applyHole(*c);
    wl_surface_commit(c->surface);
  }
  wayland_.flush();
}

int LayerShellOverlay::mappedSurfaces() const {
  return static_cast<int>(
      std::count_if(covers_.begin(), covers_.end(), [](const auto& c) { return c->buffer != nullptr; }));
}

void LayerShellOverlay::uncover() {
  if (covers_.empty()) return;
  if (!wayland_.broken()) {
    for (auto& c : covers_) destroy(*c);
    wayland_.flush();
  }
  covers_.clear();
  pointerFocus_ = nullptr;
  pointerAt_.reset();
}

bool LayerShellOverlay::ours(wl_surface* surface) const {
  return surface != nullptr && std::any_of(covers_.begin(), covers_.end(),
                                           [surface](const auto& c) { return c->surface == surface; });
}

void LayerShellOverlay::applyHole(Cover& cover) {
  wl_region* region = wl_compositor_create_region(compositor_);
  wl_region_add(region, 0, 0, cover.width, cover.height);
  const auto topLeft = outputs_->topLeft(cover.output);
  if (hole_ && topLeft) {
    wl_region_subtract(region, hole_->x - topLeft->first, hole_->y - topLeft->second, hole_->width,
                       hole_->height);
  }
  wl_surface_set_input_region(cover.surface, region);
  wl_region_destroy(region);
}

void LayerShellOverlay::seatCapabilities(std::uint32_t capabilities) {
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &pointerListener, this);
  } else if (!hasPointer && pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
    pointerFocus_ = nullptr;
    pointerAt_.reset();
  }
}

void LayerShellOverlay::configured(Cover& cover, std::uint32_t serial, std::uint32_t width,
                                   std::uint32_t height) {
  zwlr_layer_surface_v1_ack_configure(cover.layer, serial);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (cover.buffer != nullptr && (w != cover.width || h != cover.height)) {
    wl_buffer_destroy(cover.buffer);
    cover.buffer = nullptr;
  }
  if (cover.buffer == nullptr) {
    cover.buffer = transparentShmBuffer(shm_, w, h);
    if (cover.buffer == nullptr) return;
    cover.width = w;
    cover.height = h;
    wl_surface_attach(cover.surface, cover.buffer, 0, 0);
    wl_surface_damage(cover.surface, 0, 0, w, h);
  }
  applyHole(cover);
  wl_surface_commit(cover.surface);
  if (drawn_) {
    // The compositor answers the sync after it has handled the commit.
    struct Drawn {
      std::weak_ptr<bool> alive;
      LayerShellOverlay* overlay;
    };
    static const wl_callback_listener listener = {
        .done =
            [](void* data, wl_callback* callback, std::uint32_t) {
              wl_callback_destroy(callback);
              std::unique_ptr<Drawn> drawn(static_cast<Drawn*>(data));
              if (drawn->alive.expired()) return;
              auto& overlay = *drawn->overlay;
              if (--overlay.drawing_ > 0 || !overlay.covering() ||
                  overlay.mappedSurfaces() != static_cast<int>(overlay.covers_.size()) || !overlay.drawn_)
                return;
              overlay.drawn_();
            },
    };
    ++drawing_;
    wl_callback_add_listener(wl_display_sync(wayland_.display()), &listener, new Drawn{alive_, this});
  }
  wayland_.flush();
}

void LayerShellOverlay::pointerFocus(wl_surface* surface, double x, double y) {
  pointerFocus_ = surface;
  pointerMoved(x, y);
  if (surface == nullptr || !ours(surface) || !events_.entered) return;
  // Not pointerAt_: the callback may uncover, which forgets it.
  const auto at = pointerAt_;
  events_.entered(at);
}

void LayerShellOverlay::pointerMoved(double x, double y) {
  pointerAt_.reset();
  for (const auto& c : covers_) {
    if (c->surface != pointerFocus_) continue;
    if (const auto topLeft = outputs_->topLeft(c->output))
      pointerAt_ = DesktopPoint{topLeft->first + x, topLeft->second + y};
  }
}

void LayerShellOverlay::button(std::uint32_t button, bool pressed) {
  if (!pressed || !ours(pointerFocus_) || !events_.pressed) return;
  events_.pressed(button);
}

void LayerShellOverlay::wheel() {
  if (!ours(pointerFocus_) || !events_.wheel) return;
  events_.wheel();
}

}  // namespace platform
