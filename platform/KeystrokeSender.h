#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Executor.h"

namespace platform {

// One synthetic key press and release: a physical key, named by its XKB key name ("AB03" is the key
// where US keyboards print C, whatever the layout prints on it), with modifiers held around it.
struct Keystroke {
  enum Modifier : std::uint8_t {
    shift = 1u << 0,
    control = 1u << 1,
    alt = 1u << 2,
    super = 1u << 3,
  };
  // What the keystroke is for, as its sender says: a backend that cannot type it tells the user what to
  // do instead (a copy that did not happen asks for another way to read the selection; a paste that did
  // not happen leaves the text on the clipboard for the user to paste).
  enum class Use : std::uint8_t { other, copy, paste };

  // The left-hand key of each modifier, by XKB key name, in the order a backend presses them.
  static constexpr std::pair<std::uint8_t, const char*> kModifierKeys[] = {
      {control, "LCTL"},
      {shift, "LFSH"},
      {alt, "LALT"},
      {super, "LWIN"},
  };

  std::string keyName;
  std::uint8_t modifiers = 0;  // Modifier bits
  Use use = Use::other;

  // The same keys: `use` says why a keystroke is sent, not what is typed.
  friend bool operator==(const Keystroke& a, const Keystroke& b) {
    return a.keyName == b.keyName && a.modifiers == b.modifiers;
  }
};

// Posts synthetic keystrokes to the application that has the keyboard focus, as if the user typed them.
//
// Backends (platform/linux/desktop/): XTest on the X server (x11/XTestKeystrokeSender), which reaches X
// windows on Xorg and under XWayland; the compositor's virtual keyboard and KWin's fake input
// (wayland/VirtualKeyboardKeystrokeSender, wayland/FakeInputKeystrokeSender) and the desktop's
// RemoteDesktop portal (portal/PortalKeystrokeSender) for Wayland-native applications; and
// wayland/SessionKeystrokeSender, which picks among them for the application focused at that moment.
// Tests record keystrokes with platform/fake/RecordingKeystrokeSender. Main thread only.
class KeystrokeSender {
 public:
  virtual ~KeystrokeSender() = default;

  // Queues `keystroke`. A keystroke typed while the user still holds keys of their own would mix with
  // them (Alt held turns Ctrl+C into Ctrl+Alt+C), so a backend may wait, for a bounded time, until the
  // user's keys are up. Keystrokes go out in the order they were sent. `posted` runs on the main
  // thread once the keystroke has gone out, or has been dropped because it cannot be typed.
  virtual void send(const Keystroke& keystroke, Job posted = {}) = 0;
};

}  // namespace platform
