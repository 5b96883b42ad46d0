#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/KeystrokeSender.h"
#include "platform/MainExecutor.h"

namespace platform {

// Sends each keystroke through the sender that reaches the application focused at that moment: in a
// Wayland session that may be an X window (XWayland), which XTest reaches as on Xorg, or a Wayland-native
// one, which only the compositor's own ways in reach (a virtual keyboard, KWin's fake input, the
// RemoteDesktop portal).
//
// `x11` serves X windows; `x11ReachesFocus` tells whether the X server reaches the focused window now (on
// Xorg always; under XWayland when the X input focus names a window). For a Wayland-native window the
// first of `wayland` whose `available` answers true types the keystroke; when none does, the keystroke is
// dropped (its `posted` run) and logged: no X keystroke would reach that window either.
//
// The user's own keys: XTest waits until they are up by itself. A Wayland route cannot see the keyboard,
// and a compositor that keeps one keyboard state for all devices (KWin) adds a hot key's modifiers the
// user still holds to the keystroke's (Ctrl+Alt+C copies nothing). With `usersKeys`, a keystroke bound for a
// Wayland route waits while `held` answers true (the hot key the desktop's shortcut service reported
// pressed and not yet released), polled every `pollInterval`, for up to `timeout`, then goes out all the
// same.
//
// The route is chosen when a keystroke's turn comes, and the next keystroke waits until the one before it
// has been posted: keystrokes go out in the order sent, whichever senders they take.
//
// Main thread only. The senders and predicates must outlive this one. Destroying it drops what is queued
// without running `posted`.
class SessionKeystrokeSender final : public KeystrokeSender {
 public:
  struct Route {
    std::string name;  // for the log: "the compositor's virtual keyboard"
    KeystrokeSender* sender = nullptr;
    std::function<bool()> available;  // true while `sender` can type; none: always
  };

  struct UsersKeys {
    std::function<bool()> held;  // true while the user still holds the hot key
    MainExecutor* executor = nullptr;
    std::chrono::milliseconds timeout{1000};
    std::chrono::milliseconds pollInterval{10};
  };

  SessionKeystrokeSender(KeystrokeSender& x11, std::function<bool()> x11ReachesFocus,
                         std::vector<Route> wayland);
  SessionKeystrokeSender(KeystrokeSender& x11, std::function<bool()> x11ReachesFocus,
                         std::vector<Route> wayland, UsersKeys usersKeys);
  ~SessionKeystrokeSender() override;
  SessionKeystrokeSender(const SessionKeystrokeSender&) = delete;
  SessionKeystrokeSender& operator=(const SessionKeystrokeSender&) = delete;

  void send(const Keystroke& keystroke, Job posted = {}) override;

  // True when a keystroke sent now would reach the focused application: an X window, or a Wayland-native
  // one while a Wayland route is available.
  bool reachesFocusedApplication() const;
  // True while some Wayland route is available: keystrokes reach Wayland-native applications.
  bool reachesWaylandApplications() const;
  // The name of the Wayland route keystrokes would take now; empty when none is available.
  std::string waylandRoute() const;

 private:
  struct Pending {
    Keystroke keystroke;
    Job posted;
  };
  const Route* availableRoute() const;
  void next();

  KeystrokeSender& x11_;
  std::function<bool()> x11ReachesFocus_;
  std::vector<Route> wayland_;
  UsersKeys usersKeys_;
  std::deque<Pending> queue_;
  bool busy_ = false;
  std::chrono::milliseconds waited_{0};
  CancelToken timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
