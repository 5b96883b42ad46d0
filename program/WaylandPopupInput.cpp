#include "program/WaylandPopupInput.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "GlobalShortcuts/Key.h"
#include "platform/Log.h"
#include "platform/linux/desktop/qt/QtPopupPanel.h"
#include "platform/linux/desktop/system/KdeEscapeShortcut.h"
#include "platform/linux/desktop/wayland/LayerShellInputCatcher.h"
#include "program/DesktopEventMonitors.h"

namespace quorvelle {

using platform::LayerShellInputCatcher;
using platform::MonitoredEventType;

std::unique_ptr<WaylandPopupInput> WaylandPopupInput::create(platform::WaylandConnection& wayland,
                                                             platform::QtPopupPanel& panel,
                                                             DesktopEventMonitors& monitors) {
  auto catcher =
      LayerShellInputCatcher::create(wayland, [&monitors](const LayerShellInputCatcher::Press& press) {
        using Kind = LayerShellInputCatcher::Press::Kind;
        switch (press.kind) {
          case Kind::leftButton:
            platform::log(platform::LogLevel::debug, "Wayland: a left click outside the popup");
            return monitors.deliverGlobal(MonitoredEventType::leftMouseDown);
          case Kind::rightButton:
            platform::log(platform::LogLevel::debug, "Wayland: a right click outside the popup");
            return monitors.deliverGlobal(MonitoredEventType::rightMouseDown);
          case Kind::wheel:
            platform::log(platform::LogLevel::debug, "Wayland: a wheel turn outside the popup");
            return monitors.deliverGlobal(MonitoredEventType::scrollWheel);
          case Kind::otherButton:
            return;
        }
      });
  if (!catcher) {
    platform::log(
        platform::LogLevel::warning,
        "Wayland: the compositor has no layer-shell; the popup closes on Escape and on a click only "
        "in X11 windows, or when a variant is chosen, a request comes or its text is copied");
    return nullptr;
  }
  auto escape = platform::KdeEscapeShortcut::create([&monitors] {
    monitors.deliverGlobal(MonitoredEventType::keyDown,
                           static_cast<int>(GlobalShortcuts::Key::escape.rawValue()));
  });
  return std::unique_ptr<WaylandPopupInput>(
      new WaylandPopupInput(panel, std::move(catcher), std::move(escape)));
}

WaylandPopupInput::WaylandPopupInput(platform::QtPopupPanel& panel,
                                     std::unique_ptr<platform::LayerShellInputCatcher> catcher,
                                     std::unique_ptr<platform::KdeEscapeShortcut> escape)
    : panel_(panel), catcher_(std::move(catcher)), escape_(std::move(escape)) {
  panel_.window()->installEventFilter(this);
}

WaylandPopupInput::~WaylandPopupInput() {
  panel_.window()->removeEventFilter(this);
}

std::optional<std::pair<double, double>> WaylandPopupInput::pointer() const {
  return catcher_->pointer();
}

void WaylandPopupInput::setLookAgain(std::function<void()> lookAgain) {
  catcher_->setDrawnHandler(std::move(lookAgain));
}

bool WaylandPopupInput::covering() const {
  return catcher_->covering();
}

int WaylandPopupInput::coveredOutputs() const {
  return catcher_->mappedSurfaces();
}

bool WaylandPopupInput::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
      follow();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WaylandPopupInput::follow() {
  const QWidget* window = panel_.window();
  // A panel that only changes whether it takes the keyboard is hidden and shown again at once (its native
  // window made anew): the catcher stays for that, since surfaces mapped anew under a pointer at rest are
  // not entered (sway), so a click there without a move would reach the application below.
  if (!window->isVisible()) {
    QTimer::singleShot(0, this, [this] { uncoverUnlessShown(); });
    return;
  }
  // The panel's Qt geometry is its place on the X root, which is the desktop's as the compositor counts it.
  const QRect g = window->geometry();
  catcher_->setHole(LayerShellInputCatcher::DesktopRect{g.x(), g.y(), g.width(), g.height()});
  // The keyboard stays with the application: a later request reads its selection (the accessibility bus
  // asks for the focused one, the copy fallback types into it) and the paste of a variant goes there.
  if (!catcher_->covering()) {
    platform::log(platform::LogLevel::debug, "Wayland: the click catcher covers the outputs");
    catcher_->cover();
  }
  if (escape_) escape_->take();
}

void WaylandPopupInput::uncoverUnlessShown() {
  if (panel_.window()->isVisible()) return;
  if (escape_) escape_->letGo();
  if (!catcher_->covering()) return;
  platform::log(platform::LogLevel::debug, "Wayland: the click catcher lets go");
  catcher_->uncover();
}

}  // namespace quorvelle
