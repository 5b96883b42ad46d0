#include "platform/linux/desktop/wayland/LayerShellPointerLocator.h"

#include <QPointF>
#include <string>

#include "platform/Log.h"
#include "platform/linux/desktop/qt/QtScreenCoordinates.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"

namespace platform {

std::unique_ptr<LayerShellPointerLocator> LayerShellPointerLocator::create(
    WaylandConnection& wayland, std::chrono::milliseconds deadline) {
  if (!LayerShellOverlay::supported(wayland)) return nullptr;
  return std::unique_ptr<LayerShellPointerLocator>(new LayerShellPointerLocator(wayland, deadline));
}

LayerShellPointerLocator::LayerShellPointerLocator(WaylandConnection& wayland,
                                                   std::chrono::milliseconds deadline)
    : deadline_(deadline),
      overlay_(wayland, "quorvelle-pointer",
               {.entered = [this](std::optional<LayerShellOverlay::DesktopPoint> at) { entered(at); },
                .pressed = {},
                .wheel = {}},
               /*followOutputs=*/false) {
  overlay_.setDrawnHandler([this] {
    if (!lookAgain_ || !timer_.isActive()) return;
    log(LogLevel::debug,
        "Wayland: the overlay is mapped; the compositor is asked to look where the pointer is");
    lookAgain_();
  });
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, &context_, [this] {
    log(LogLevel::debug, "Wayland: no pointer entered the overlay before the deadline");
    finish(std::nullopt);
  });
  wayland.addBrokenHandler([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    finish(std::nullopt);
  });
}

LayerShellPointerLocator::~LayerShellPointerLocator() {
  alive_.reset();
  timer_.stop();
}

void LayerShellPointerLocator::locate(Done done) {
  waiting_.push_back(std::move(done));
  if (overlay_.covering() || timer_.isActive()) return;  // one under way: it answers this one too
  if (known_) {
    if (const auto known = known_()) {
      const QPointF desktop(known->first, known->second);
      log(LogLevel::debug, "Wayland: the pointer is at " + std::to_string(desktop.x()) + ", " +
                               std::to_string(desktop.y()) + " of the desktop, over the click catcher");
      QTimer::singleShot(0, &context_, [this, desktop] { finish(qt_coordinates::fromQt(desktop)); });
      return;
    }
  }
  if (!overlay_.hasPointer() || !overlay_.canCover()) {
    // Never inside locate(): the caller may not be ready for its answer yet.
    QTimer::singleShot(0, &context_, [this] { finish(std::nullopt); });
    return;
  }
  started_ = std::chrono::steady_clock::now();
  overlay_.cover();
  timer_.start(deadline_);
}

void LayerShellPointerLocator::entered(std::optional<LayerShellOverlay::DesktopPoint> at) {
  if (!at) {
    log(LogLevel::debug, "Wayland: the pointer entered an output whose place in the desktop is not known");
    return finish(std::nullopt);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
  const QPointF desktop(at->first, at->second);
  log(LogLevel::debug, "Wayland: the pointer is at " + std::to_string(desktop.x()) + ", " +
                           std::to_string(desktop.y()) + " of the desktop, told after " +
                           std::to_string(elapsed.count()) + " us");
  finish(qt_coordinates::fromQt(desktop));
}

void LayerShellPointerLocator::finish(std::optional<Point> pointer) {
  timer_.stop();
  overlay_.uncover();
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) done(pointer);
}

}  // namespace platform
