#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {
class KdeEscapeShortcut;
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
// anywhere but in the popup closes it (that click is the catcher's: the window below does not get it).
//
// The keyboard stays with the application the user works in: a second request reads that application's
// selection (the accessibility bus asks for the focused one; the copy fallback types into it), and the
// paste of a variant goes there. So keys typed there go to it and close nothing, as keys that go to
// another application never do. Escape is the exception where the desktop's shortcut service is KDE's
// (KWin): while the popup shows, Escape is a shortcut of the program's (platform::KdeEscapeShortcut),
// which closes the popup and reaches no window; elsewhere it goes to the application, and closes the
// popup only where the compositor also hands it to XWayland. A popup that takes the keyboard (quick
// translate) gets its keys as an X window, only where the compositor hands the keyboard to it (sway does
// not while a Wayland-native application has it).
//
// Nothing is made (create() gives nothing) where the compositor has no layer-shell: there only X windows'
// presses close the popup, which the log says once. The connection, the panel and the monitors must
// outlive this object. Needs a QApplication. Main thread only.
class WaylandPopupInput final : public QObject {
 public:
  static std::unique_ptr<WaylandPopupInput> create(platform::WaylandConnection& wayland,
                                                   platform::QtPopupPanel& panel,
                                                   DesktopEventMonitors& monitors);
  ~WaylandPopupInput() override;

  // Where the pointer is on the desktop (x, y downward) while it is over the catcher; nothing otherwise.
  std::optional<std::pair<double, double>> pointer() const;
  // Whether the catcher covers the outputs now, and on how many its surface is in place.
  bool covering() const;
  int coveredOutputs() const;
  // Run once the catcher's surfaces are mapped: asks the compositor to look again for the surface under
  // the pointer, where it leaves one mapped under a resting pointer unentered (sway 1.10), and so the
  // next press would go to the window below.
  void setLookAgain(std::function<void()> lookAgain);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WaylandPopupInput(platform::QtPopupPanel& panel, std::unique_ptr<platform::LayerShellInputCatcher> catcher,
                    std::unique_ptr<platform::KdeEscapeShortcut> escape);
  void follow();
  void uncoverUnlessShown();

  platform::QtPopupPanel& panel_;
  std::unique_ptr<platform::LayerShellInputCatcher> catcher_;
  // Nothing where the desktop's shortcut service is not kglobalaccel.
  std::unique_ptr<platform::KdeEscapeShortcut> escape_;
};

}  // namespace quorvelle
