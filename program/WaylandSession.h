#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Accessibility.h"
#include "platform/KeystrokeSender.h"
#include "platform/Pasteboard.h"
#include "platform/PointerLocator.h"

namespace platform {
class AlertPresenter;
class AtspiAccessibleText;
class DataControlPasteboard;
class LayerShellPointerLocator;
class MainExecutor;
class PortalKeystrokeSender;
class QtPopupPanel;
class UserDefaults;
class WaylandActiveApplication;
class WaylandConnection;
class WaylandSessionAccessibility;
class WaylandSessionPasteboard;
class X11Accessibility;
class X11ClipboardPasteboard;
class X11Connection;
}  // namespace platform

class SessionKeystrokes;

namespace quorvelle {

class DesktopEventMonitors;
class WaylandPopupInput;

// What the program adds to its X11 services in a Wayland session, where its windows, hot keys and
// selections are still X11's (under XWayland) but Wayland-native applications are out of the X server's
// reach. Over the program's own connection to the compositor: their clipboard and primary selection
// (data-control), which pasteboard() and accessibility() read for a Wayland-native window and X11 for an X
// window; keystrokes into them (keystrokes(): the compositor's virtual keyboard, KWin's fake input, or
// the desktop's RemoteDesktop portal, whose refusal the user reads once in an alert); which application
// has the focus (the compositor's list where it shares it, else the accessibility bus's active
// application); and, through popup(), where the pointer is and the presses outside the popup.
//
// On Xorg (no compositor to speak to) nothing is added: pasteboard() and accessibility() are the X11
// ones, keystrokes() is XTest, and popup() gives nothing. Main thread only; everything in `Parts` must
// outlive the object.
class WaylandSession {
 public:
  struct Parts {
    platform::X11Connection& x11;
    platform::MainExecutor& executor;
    platform::UserDefaults& defaults;
    platform::AlertPresenter& alerts;
    platform::X11Accessibility& x11Accessibility;
    platform::X11ClipboardPasteboard& x11Pasteboard;
    // Wayland-native applications' text and the active application, over the accessibility bus.
    platform::AtspiAccessibleText& accessibleText;
    // The application id the desktop's portal knows the program by (its desktop entry's name).
    std::string appId;
    // True while the user still holds a hot key (keystrokes into a Wayland-native application wait).
    std::function<bool()> hotKeyHeld;
  };

  explicit WaylandSession(Parts parts);
  ~WaylandSession();
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  // True in a Wayland session whose compositor the program speaks to.
  bool active() const { return wayland_ != nullptr; }
  platform::Pasteboard& pasteboard();
  platform::Accessibility& accessibility();
  platform::KeystrokeSender& keystrokes();
  // The desktop's shortcut service reported a hot key pressed, whose key it kept from the focused
  // application, which saw the hot key's modifiers go down alone: a key with no symbol follows them, so
  // that the application takes them for a chord (a lone Alt puts a Qt or KDE program's menu bar in keyboard
  // mode). Through KWin's fake input (SessionKeystrokes), else through the RemoteDesktop portal once its
  // session runs (making one would ask the user's consent at a hot key); nothing elsewhere.
  //
  // Where the hot key's `trigger` holds Alt and the user let go of it before the key went out (a fast
  // hand, or a busy machine that tells the press late), the application took that Alt alone already. So
  // once the key went out the program asks the accessibility bus whether the menu bar of the focused
  // application's active window has the keyboard focus (keyboard mode): where it has, and the user no
  // longer holds the hot key, one lone Alt follows through the same route, which takes it out again.
  // Where the bus is off or names no focused application, none follows: a lone Alt into an application
  // whose menu bar was not in keyboard mode would put it there.
  void desktopTookHotKey(const std::optional<std::string>& trigger);

  // The popup in a Wayland session: X knows the pointer only while it is over an X window, and sees no
  // press that goes to a Wayland-native application. Where the compositor has layer-shell, the popup is
  // placed where the compositor says the pointer is (pointerLocator()), and a press outside it closes it.
  // Made once the panel and the monitors exist, and ended before them.
  class Popup {
   public:
    ~Popup();
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;
    // Nothing where the compositor has no layer-shell.
    platform::PointerLocator* pointerLocator() const;
    // Nothing where the compositor has no layer-shell.
    WaylandPopupInput* input() const { return input_.get(); }

   private:
    friend class WaylandSession;
    Popup() = default;
    std::unique_ptr<platform::LayerShellPointerLocator> pointerLocator_;
    std::unique_ptr<WaylandPopupInput> input_;
  };
  // Nothing on Xorg.
  std::unique_ptr<Popup> popup(platform::QtPopupPanel& panel, DesktopEventMonitors& monitors);

 private:
  void startPortalKeys(Parts& parts);
  // After a hot key holding Alt: the lone Alt `tap` sends, where the focused application's menu bar has
  // the keyboard (see desktopTookHotKey).
  // `hotKey`: the hot key's number (hotKeys_ when it was pressed); a later one's decides.
  void undoMenuBarKeyboardMode(std::chrono::steady_clock::time_point pressed, unsigned hotKey,
                               std::function<bool(platform::Job posted)> tap);

  platform::X11Connection& x11_;
  platform::AtspiAccessibleText& accessibleText_;
  std::function<bool()> hotKeyHeld_;
  // Counts the hot keys the desktop reported pressed.
  unsigned hotKeys_ = 0;
  std::unique_ptr<platform::WaylandConnection> wayland_;
  std::unique_ptr<platform::DataControlPasteboard> dataControl_;
  std::unique_ptr<platform::WaylandSessionPasteboard> sessionPasteboard_;
  std::unique_ptr<platform::WaylandSessionAccessibility> sessionAccessibility_;
  std::unique_ptr<platform::PortalKeystrokeSender> portalKeys_;
  std::unique_ptr<SessionKeystrokes> keystrokes_;
  std::unique_ptr<platform::WaylandActiveApplication> activeApplication_;
  // sway's IPC socket, where the compositor is sway (it keeps a toplevel list); empty elsewhere.
  std::string swaySocket_;
  platform::Pasteboard* pasteboard_ = nullptr;
  platform::Accessibility* accessibility_ = nullptr;
};

}  // namespace quorvelle
