#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>

#include "platform/PointerLocator.h"
#include "platform/linux/desktop/wayland/LayerShellOverlay.h"

namespace platform {

class WaylandConnection;

// The pointer of a Wayland session, where no protocol tells a client where it is outside its own
// surfaces: each request maps a transparent layer-shell surface over every output for a moment (the
// overlay layer, anchored to every edge, no exclusive zone, no keyboard), and the compositor's pointer
// enter on one of them says where the pointer is on that output. The output's place in the desktop
// (xdg-output's logical position) makes that a desktop position, which is where XWayland puts it on the
// X root too; it is answered in y-up screen coordinates. The surfaces go as soon as the answer is in,
// or when the deadline passes with no enter (no pointer, or a compositor that sends none): then the
// answer is nothing.
//
// The surfaces show nothing and take neither the keyboard nor the focus. While they are mapped a click
// would land on them: the deadline keeps that window a few milliseconds wide.
//
// The connection must outlive the locator. Needs a QCoreApplication (the deadline) and, for the
// conversion into screen coordinates, a QGuiApplication. Main thread only.
class LayerShellPointerLocator final : public PointerLocator {
 public:
  static constexpr std::chrono::milliseconds kDeadline{100};

  // Nothing when the compositor lacks layer-shell, shared memory or a seat.
  static std::unique_ptr<LayerShellPointerLocator> create(WaylandConnection& wayland,
                                                          std::chrono::milliseconds deadline = kDeadline);
  ~LayerShellPointerLocator() override;
  LayerShellPointerLocator(const LayerShellPointerLocator&) = delete;
  LayerShellPointerLocator& operator=(const LayerShellPointerLocator&) = delete;

  void locate(Done done) override;
  // Where a surface of the program already under the pointer knows it (x, y downward, as X counts);
  // asked first by every request. The compositor enters no new surface while the pointer rests on
  // another surface of the same layer.
  void setKnownPointer(std::function<std::optional<std::pair<double, double>>()> known) {
    known_ = std::move(known);
  }
  // Asks the compositor to look again for the surface under the pointer, where it may leave a surface that
  // maps under a resting pointer unentered (sway 1.10 does, on every output but one at times): run each
  // time a surface of a request has been mapped, until the pointer has entered one.
  void setLookAgain(std::function<void()> lookAgain) { lookAgain_ = std::move(lookAgain); }

 private:
  LayerShellPointerLocator(WaylandConnection& wayland, std::chrono::milliseconds deadline);
  void entered(std::optional<LayerShellOverlay::DesktopPoint> at);
  void finish(std::optional<Point> pointer);

  std::chrono::milliseconds deadline_;
  LayerShellOverlay overlay_;
  std::vector<Done> waiting_;
  std::function<std::optional<std::pair<double, double>>()> known_;
  std::function<void()> lookAgain_;
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QTimer timer_;
  // Context of the deadline and of deferred answers: destroyed first, so nothing runs after the locator.
  QObject context_;
};

}  // namespace platform
