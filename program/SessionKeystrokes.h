#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/KeystrokeSender.h"
#include "platform/MainExecutor.h"
#include "platform/linux/desktop/wayland/SessionKeystrokeSender.h"

namespace platform {
class FakeInputKeystrokeSender;
class VirtualKeyboardKeystrokeSender;
class WaylandConnection;
class X11Connection;
class XTestKeystrokeSender;
}  // namespace platform

// The program's keystroke sender. On Xorg (no Wayland connection) it is XTest alone. In a Wayland session
// XTest still serves X windows (XWayland), and Wayland-native applications get the first of what the
// compositor offers: its virtual keyboard (sway and other wlroots compositors), KWin's fake input (KWin 6,
// granted through the program's desktop entry), then `portal` (the RemoteDesktop portal, which asks the
// user once), when given.
//
// `xReachesFocus` tells whether the X server reaches the focused window now (X11Accessibility's
// reachesFocusedApplication(); never a wrapper that asks this object back). `hotKeyHeld`, when given, tells
// whether the user still holds a hot key the desktop's shortcut service reported pressed: a keystroke into a
// Wayland-native application waits for its release (up to a second), since KWin adds a held Alt to it.
//
// Main thread only. Everything handed in must outlive this object.
class SessionKeystrokes {
 public:
  SessionKeystrokes(platform::X11Connection& x11, platform::MainExecutor& executor,
                    platform::WaylandConnection* wayland, std::function<bool()> xReachesFocus,
                    platform::SessionKeystrokeSender::Route portal = {},
                    std::function<bool()> hotKeyHeld = {});
  ~SessionKeystrokes();
  SessionKeystrokes(const SessionKeystrokes&) = delete;
  SessionKeystrokes& operator=(const SessionKeystrokes&) = delete;

  platform::KeystrokeSender& sender();
  // True when keystrokes sent now reach the focused application: always on Xorg; in a Wayland session, an
  // X window, or a Wayland-native one while a Wayland route is available.
  bool reachesFocusedApplication() const;
  // True while keystrokes reach Wayland-native applications (a Wayland route is available).
  bool reachesWaylandApplications() const;
  // The Wayland route's name ("the compositor's virtual keyboard", "KWin's fake input", the portal's), empty
  // when there is none.
  std::string waylandRoute() const;
  // The desktop's shortcut service took a hot key's key (see FakeInputKeystrokeSender::
  // pressKeyWithoutSymbol): where KWin's fake input is granted, a key with no symbol follows the modifiers
  // the focused application saw go down, so that it takes them for a chord; `posted` runs once it went out,
  // with the key's name. False when there is no such input: nothing was sent.
  bool desktopTookHotKey(std::function<void(const std::string& key)> posted);
  // A lone Alt, pressed and released through KWin's fake input (`posted` runs once it went out); false
  // where there is none.
  bool tapAlt(platform::Job posted = {});

 private:
  std::unique_ptr<platform::XTestKeystrokeSender> xtest_;
  std::unique_ptr<platform::VirtualKeyboardKeystrokeSender> virtualKeyboard_;
  std::unique_ptr<platform::FakeInputKeystrokeSender> fakeInput_;
  std::unique_ptr<platform::SessionKeystrokeSender> router_;
};
