#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GlobalShortcuts/Environment.h"
#include "GlobalShortcuts/MenuTree.h"
#include "platform/AlertPresenter.h"
#include "platform/MainExecutor.h"
#include "platform/SystemBeep.h"
#include "platform/SystemInfo.h"
#include "platform/UserDefaults.h"
#include "platform/linux/desktop/portal/PortalHotKeySystem.h"
#include "platform/linux/desktop/qt/QtMenuTracking.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "platform/linux/desktop/x11/X11HotKeySystem.h"
#include "platform/linux/desktop/x11/X11KeyboardLayout.h"
#include "platform/linux/desktop/x11/X11SymbolicHotKeys.h"

namespace quorvelle {

// The desktop's shortcut services on one X connection (hot keys, the list of combinations other clients
// hold, menu tracking, the live keyboard layout, the keyboard's auto-repeat setting), with the desktop's
// GlobalShortcuts portal in front of the X11 hot keys where the session offers one that binds
// (startDesktopShortcuts(); until then, and where it binds nothing, the X11 hot keys are all), installed as
// the shortcuts package's environment for the object's life, with the user's languages for the package's
// texts, the application's menu for its conflict checks, and the alerts and beep of its recorders (all
// optional: English, no menu, no alert and no sound). Ending the object lets go of the package's hot keys
// first and then of the services. Main thread only; the connection, executor, defaults, system information,
// alerts and beep must outlive the object.
class X11ShortcutServices {
 public:
  X11ShortcutServices(platform::X11Connection& x11, platform::MainExecutor& executor,
                      platform::UserDefaults& defaults, platform::SystemInfo* system = nullptr,
                      std::function<GlobalShortcuts::Menu()> mainMenu = {},
                      platform::AlertPresenter* alerts = nullptr, platform::SystemBeep* beep = nullptr);
  X11ShortcutServices(const X11ShortcutServices&) = delete;
  X11ShortcutServices& operator=(const X11ShortcutServices&) = delete;

  // The hot-key backend, for tests that drive it directly.
  platform::X11HotKeySystem& hotKeys() { return hotKeys_; }

  // Asks the session's GlobalShortcuts portal to hold the application's two named shortcuts (under the
  // application id `appId`), without waiting; call once their handlers are in place.
  void startDesktopShortcuts(const std::string& appId);
  // What the desktop holds: DesktopShortcuts::boundNothing() is the state in which the user has to bind
  // the program's commands in the desktop's keyboard settings.
  const platform::DesktopShortcuts& desktopShortcuts() const { return *portal_; }
  // True while the user holds a hot key down: pressed (an X11 grab, or the desktop's shortcut service) and
  // not yet released, within the last few seconds (a release that never comes is not waited for forever).
  // Keystrokes into a Wayland-native application wait for it: some compositors add a held modifier to them.
  bool hotKeyHeld() const;
  // Called when the desktop's shortcut service reports one of the program's shortcuts pressed (before the
  // press is acted on); empty: nothing is.
  void setDesktopPressedObserver(platform::PortalHotKeySystem::PressedObserver observer) {
    portal_->setPressedObserver(std::move(observer));
  }

 private:
  std::optional<platform::HotKeySystem::HandlerRef> trackHeldHotKeys();

  platform::X11HotKeySystem hotKeys_;
  std::unique_ptr<platform::PortalHotKeySystem> portal_;
  // The hot keys down now, with when each was pressed.
  std::vector<std::pair<platform::HotKeySystem::HotKeyId, std::chrono::steady_clock::time_point>> held_;
  // Installed before the shortcuts package installs its own handler, so that it sees every press and release.
  std::optional<platform::HotKeySystem::HandlerRef> heldHandler_;
  platform::X11SymbolicHotKeys symbolicHotKeys_;
  platform::QtMenuTracking menus_;
  platform::X11KeyboardLayout layout_;
  // Declared last, so that it is uninstalled while the services above still exist.
  GlobalShortcuts::InstalledEnvironment installed_;
};

}  // namespace quorvelle
