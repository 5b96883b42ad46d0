#include "platform/linux/desktop/wayland/LayerShellPointerLocator.h"

#include <wayland-client.h>

#include <QPointF>
#include <string>

#include "platform/Log.h"
#include "platform/linux/desktop/qt/QtScreenCoordinates.h"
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

using Locator = LayerShellPointerLocator;

const wl_seat_listener seatListener = {
    .capabilities =
        [](void* data, wl_seat*, std::uint32_t capabilities) {
          static_cast<Locator*>(data)->seatCapabilities(capabilities);
        },
    .name = [](void*, wl_seat*, const char*) {},
};

// Built field by field: later libwayland versions add events (sent only to newer seats than the one
// bound here) that an aggregate initialiser would have to name.
wl_pointer_listener makePointerListener() {
  wl_pointer_listener listener{};
  listener.enter = [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) {
    static_cast<Locator*>(data)->entered(surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
  };
  listener.leave = [](void*, wl_pointer*, std::uint32_t, wl_surface*) {};
  listener.motion = [](void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {};
  listener.button = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {};
  listener.axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {};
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
          auto* cover = static_cast<Locator::Cover*>(data);
          cover->owner->configured(*cover, serial, width, height);
        },
    .closed =
        [](void* data, zwlr_layer_surface_v1*) {
          auto* cover = static_cast<Locator::Cover*>(data);
          cover->owner->closed(*cover);
        },
};

}  // namespace

std::unique_ptr<LayerShellPointerLocator> LayerShellPointerLocator::create(
    WaylandConnection& wayland, std::chrono::milliseconds deadline) {
  if (wayland.broken() || wayland.offeredVersion(zwlr_layer_shell_v1_interface.name) == 0 ||
      wayland.offeredVersion(wl_shm_interface.name) == 0 ||
      wayland.offeredVersion(wl_compositor_interface.name) == 0 ||
      wayland.offeredVersion(wl_seat_interface.name) == 0)
    return nullptr;
  return std::unique_ptr<LayerShellPointerLocator>(new LayerShellPointerLocator(wayland, deadline));
}

LayerShellPointerLocator::LayerShellPointerLocator(WaylandConnection& wayland,
                                                   std::chrono::milliseconds deadline)
    : wayland_(wayland), deadline_(deadline) {
  compositor_ = static_cast<wl_compositor*>(wayland.bind(wl_compositor_interface, 4));
  shm_ = static_cast<wl_shm*>(wayland.bind(wl_shm_interface, 1));
  layerShell_ = static_cast<zwlr_layer_shell_v1*>(wayland.bind(zwlr_layer_shell_v1_interface, 4));
  // A seat of our own: a proxy has one listener, and the connection's shared seat may have another's.
  seat_ = static_cast<wl_seat*>(wayland.bind(wl_seat_interface, 5));
  if (seat_ != nullptr) wl_seat_add_listener(seat_, &seatListener, this);
  outputs_ = std::make_unique<WaylandOutputPlaces>(wayland);
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
    log(LogLevel::debug, "Wayland: no pointer entered the overlay before the deadline");
    finish(std::nullopt);
  });
  wayland.addBrokenHandler([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    finish(std::nullopt);
  });
  wayland.flush();
}

LayerShellPointerLocator::~LayerShellPointerLocator() {
  alive_.reset();
  timer_.stop();
  removeCovers();
  if (wayland_.broken()) return;
  outputs_.reset();
  if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (layerShell_ != nullptr) zwlr_layer_shell_v1_destroy(layerShell_);
  if (shm_ != nullptr) wl_shm_destroy(shm_);
  if (compositor_ != nullptr) wl_compositor_destroy(compositor_);
  wayland_.flush();
}

void LayerShellPointerLocator::locate(Done done) {
  waiting_.push_back(std::move(done));
  if (!covers_.empty() || timer_.isActive()) return;  // one under way: it answers this one too
  if (known_) {
    if (const auto known = known_()) {
      const QPointF desktop(known->first, known->second);
      QTimer::singleShot(0, &context_, [this, desktop] { finish(qt_coordinates::fromQt(desktop)); });
      return;
    }
  }
  if (wayland_.broken() || pointer_ == nullptr || compositor_ == nullptr || layerShell_ == nullptr ||
      outputs_->outputs().empty()) {
    // Never inside locate(): the caller may not be ready for its answer yet.
    QTimer::singleShot(0, &context_, [this] { finish(std::nullopt); });
    return;
  }
  started_ = std::chrono::steady_clock::now();
  for (wl_output* output : outputs_->outputs()) {
    auto cover = std::make_unique<Cover>();
    cover->owner = this;
    cover->output = output;
    cover->surface = wl_compositor_create_surface(compositor_);
    cover->layer = zwlr_layer_shell_v1_get_layer_surface(layerShell_, cover->surface, output, kOverlayLayer,
                                                         "quorvelle-pointer");
    zwlr_layer_surface_v1_add_listener(cover->layer, &layerListener, cover.get());
    zwlr_layer_surface_v1_set_anchor(cover->layer, kAllEdges);
    zwlr_layer_surface_v1_set_exclusive_zone(cover->layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(cover->layer, kNoKeyboard);
    zwlr_layer_surface_v1_set_size(cover->layer, 0, 0);
    wl_surface_commit(cover->surface);
    covers_.push_back(std::move(cover));
  }
  wayland_.flush();
  timer_.start(deadline_);
}

void LayerShellPointerLocator::seatCapabilities(std::uint32_t capabilities) {
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &pointerListener, this);
  } else if (!hasPointer && pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
  }
}

void LayerShellPointerLocator::configured(Cover& cover, std::uint32_t serial, std::uint32_t width,
                                          std::uint32_t height) {
  zwlr_layer_surface_v1_ack_configure(cover.layer, serial);
  if (cover.buffer != nullptr) return;  // mapped already; a new size changes nothing that matters
  cover.buffer = transparentShmBuffer(shm_, static_cast<int>(width), static_cast<int>(height));
  if (cover.buffer == nullptr) return;
  wl_surface_attach(cover.surface, cover.buffer, 0, 0);
  wl_surface_damage(cover.surface, 0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  wl_surface_commit(cover.surface);
}

void LayerShellPointerLocator::closed(Cover& cover) {
  // The compositor took the output away: that cover can tell nothing.
  (void)cover;
}

void LayerShellPointerLocator::entered(wl_surface* surface, double x, double y) {
  for (const auto& cover : covers_) {
    if (cover->surface != surface) continue;
    const auto topLeft = outputs_->topLeft(cover->output);
    if (!topLeft) {
      log(LogLevel::debug, "Wayland: the pointer entered an output whose place in the desktop is not known");
      return finish(std::nullopt);
    }
    const auto [left, top] = *topLeft;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    const QPointF desktop(left + x, top + y);
    log(LogLevel::debug, "Wayland: the pointer is at " + std::to_string(desktop.x()) + ", " +
                             std::to_string(desktop.y()) + " of the desktop, told after " +
                             std::to_string(elapsed.count()) + " us");
    return finish(qt_coordinates::fromQt(desktop));
  }
}

void LayerShellPointerLocator::finish(std::optional<Point> pointer) {
  timer_.stop();
  removeCovers();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done(pointer);
}

void LayerShellPointerLocator::removeCovers() {
  if (covers_.empty()) return;
  if (!wayland_.broken()) {
    for (auto& cover : covers_) {
      zwlr_layer_surface_v1_destroy(cover->layer);
      wl_surface_destroy(cover->surface);
      if (cover->buffer != nullptr) wl_buffer_destroy(cover->buffer);
    }
    wayland_.flush();
  }
  covers_.clear();
}

}  // namespace platform
