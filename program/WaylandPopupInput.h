#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {
class LayerShellInputCatcher;
class QtPopupPanel;
class WaylandConnection;
}  // namespace platform

namespace quorvelle {

class DesktopEventMonitors;

// The popup's closing presses in a Wayland session, where the X server sees no press that goes to a
// Wayland-native application: while the popup panel shows, a layer-shell input catcher covers every
// output but the panel (platform::LayerShellInputCatcher) and hands each press it takes to the global
// monitors of `monitors`, as the X server's raw input does for X windows. So a click or a wheel turn
// anywhere but in the popup closes it, and so does Escape: a popup that does not take the keyboard
// itself (translate, refine) has the catcher take it while it shows, and the compositor gives it back
// to the application when the popup goes (before the paste of a replacement is typed). Any other key
// but a modifier closes it too: the user has turned back to the application, which gets the next key
// (that one is lost: the catcher held it). A popup that takes the keyboard (quick translate) gets its
// keys as an X window, and the catcher leaves the keyboard alone; so does a popup over an X window that
// has the focus (`waylandWindowFocused` false when the popup shows), whose keys the X server's raw input
// sees without taking them.
//
// Nothing is made (create() gives nothing) where the compositor has no layer-shell: there only X windows'
// presses close the popup, which the log says once. The connection, the panel and the monitors must
// outlive this object. Needs a QApplication. Main thread only.
class WaylandPopupInput final : public QObject {
 public:
  static std::unique_ptr<WaylandPopupInput> create(platform::WaylandConnection& wayland,
                                                   platform::QtPopupPanel& panel,
                                                   DesktopEventMonitors& monitors,
                                                   std::function<bool()> waylandWindowFocused);
  ~WaylandPopupInput() override;

  // Where the pointer is on the desktop (x, y downward) while it is over the catcher; nothing otherwise.
  std::optional<std::pair<double, double>> pointer() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WaylandPopupInput(platform::QtPopupPanel& panel, std::unique_ptr<platform::LayerShellInputCatcher> catcher,
                    std::function<bool()> waylandWindowFocused);
  void follow();

  platform::QtPopupPanel& panel_;
  std::unique_ptr<platform::LayerShellInputCatcher> catcher_;
  std::function<bool()> waylandWindowFocused_;
  bool takeKeyboard_ = false;
};

}  // namespace quorvelle
