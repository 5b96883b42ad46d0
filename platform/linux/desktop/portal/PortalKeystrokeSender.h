#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/KeystrokeSender.h"
#include "platform/MainExecutor.h"
#include "platform/UserDefaults.h"

namespace platform {

// Types keystrokes into whatever application has the focus through the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop), the one way an ordinary client of GNOME's mutter or of KWin 5.27
// reaches a Wayland-native application's keyboard.
//
// Nothing is asked at construction. start() only reads what the portal offers (available()); the first
// keystroke makes the portal session: CreateSession, SelectDevices (the keyboard alone; where the portal's
// version has them, persist_mode 2 and the restore token of the last Start), then Start, which the first
// time shows the desktop's consent dialog. The session is kept for the program's run and every later
// keystroke goes out at once, as NotifyKeyboardKeycode presses and releases of evdev key codes: the
// modifiers (Control_L, Shift_L, Alt_L, Super_L), then the key, released in the reverse order, a few
// milliseconds apart as a hand types them.
//
// The restore token a Start returns is kept in the user's settings (kRestoreTokenKey), so that the next
// run starts without asking the user again, where the desktop honours it. The program never writes the
// desktop's permission store: the user's answer to the dialog is the only grant.
//
// Keystrokes sent while the session starts wait, in order, for up to `startTimeout` (the user reads the
// dialog); then they are dropped, `posted` still running, while the session keeps starting for the next
// ones. A refusal (the user dismissed the dialog, or the desktop ended the request) is remembered for the
// program's run: later keystrokes are dropped at once, with no new dialog. A portal call that fails (the
// portal left the bus) drops what waits, and the next keystroke asks again. A session the desktop closes
// (the user stopped it from the desktop's menu), or whose portal leaves the bus, is made again with the
// next keystroke.
//
// What desktops do (measured): GNOME 48 shows its dialog at the first Start, answers 1 when the user
// dismisses it, and with "Remember This Selection" (ticked from the start for persist_mode 2) gives a restore
// token that starts the next run's session with no dialog. KWin 5.27 (version 1, no restore token) grants a
// keyboard alone without asking.
//
// Unlike the XTest sender, this one cannot see the keys the user still holds: the compositor combines them
// with the portal's (Alt held turns Ctrl+C into Ctrl+Alt+C), so a caller typing right after a hot key waits
// for its release first.
//
// Whenever a keystroke is dropped because of a refusal or a portal that cannot type, `troubled` runs,
// once per run, so that the program can say in plain words what to do (notice()).
//
// Needs a QCoreApplication. Main thread only; destroying the sender drops what is queued (without running
// `posted`) and closes the session.
class PortalKeystrokeSender final : public KeystrokeSender {
 public:
  enum class State {
    unknown,      // not asked yet
    available,    // the portal offers a keyboard; no session yet: the first keystroke asks the user
    starting,     // the session is being made; the desktop may be showing its consent dialog
    started,      // keystrokes go out
    refused,      // the user or the desktop refused; keystrokes are dropped until the program restarts
    unavailable,  // no RemoteDesktop portal with a keyboard on the session bus
  };

  // Why keystrokes could not be typed, and what the user was doing (the use its sender gave the
  // keystroke), for notice().
  enum class Trouble { refused, unavailable };
  using Use = Keystroke::Use;

  // The settings key of the portal's restore token (a string).
  static constexpr std::string_view kRestoreTokenKey = "remoteDesktopRestoreToken";

  struct Options {
    // Registered with the portal (org.freedesktop.host.portal.Registry) before its first call, as the
    // name of the program's desktop entry; empty: not registered (the portal knows the program by its
    // systemd scope, or not at all).
    std::string appId;
    // How long keystrokes wait for the session to start (the consent dialog) before they are dropped.
    std::chrono::milliseconds startTimeout = std::chrono::seconds(30);
    // The time between two key events.
    std::chrono::milliseconds pace = std::chrono::milliseconds(15);
    // The bus to talk on ("unix:path=..."); empty: the session bus.
    std::string busAddress;
    // Runs once per run, when the first keystroke is dropped because of `trouble`, with that keystroke's
    // use.
    std::function<void(Trouble trouble, Use use)> troubled;
  };

  PortalKeystrokeSender(MainExecutor& executor, UserDefaults& defaults, Options options);
  ~PortalKeystrokeSender() override;
  PortalKeystrokeSender(const PortalKeystrokeSender&) = delete;
  PortalKeystrokeSender& operator=(const PortalKeystrokeSender&) = delete;

  // Reads whether the session's portal offers RemoteDesktop with a keyboard, without a dialog and without
  // waiting; `known` runs once the state is available or unavailable. A later call only runs `known`
  // once that is known. send() starts this itself when it has not been called.
  void start(std::function<void()> known = {});

  void send(const Keystroke& keystroke, Job posted = {}) override;

  State state() const { return state_; }
  // True when the portal offers the keyboard and has not refused it (it may still ask the user).
  bool available() const;
  // The trouble that dropped keystrokes, once one did.
  std::optional<Trouble> trouble() const { return trouble_; }

  // What the user reads when `trouble` kept the program from typing the keys of `use`: what happened and
  // what to do instead.
  static std::string notice(Trouble trouble, Use use);

  // The Linux evdev key code of the key with XKB key name `keyName` ("AB03" is 46, KEY_C; "LCTL" is 29):
  // its XKB key code, minus 8, as the evdev keycodes of xkbcommon give it. Nothing for an unknown name.
  static std::optional<int> evdevKeycode(std::string_view keyName);

 private:
  class Bus;
  friend class Bus;
  struct Pending {
    Keystroke keystroke;
    Job posted;
  };

  using KeyEvents = std::vector<std::pair<int, bool>>;  // evdev code, pressed

  void setState(State state, const std::string& why);
  void advance();
  void armTimeout();
  void dropAll(std::optional<Trouble> trouble, const std::string& why);
  void typeNext();
  void typeEvent(std::shared_ptr<KeyEvents> events, std::size_t index, std::shared_ptr<Job> posted);

  MainExecutor& executor_;
  UserDefaults& defaults_;
  Options options_;
  State state_ = State::unknown;
  std::optional<Trouble> trouble_;
  bool troubleSaid_ = false;
  std::deque<Pending> queue_;
  bool typing_ = false;
  bool timeoutArmed_ = false;
  CancelToken timeout_;
  CancelToken pacing_;
  std::vector<std::function<void()>> known_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace platform
