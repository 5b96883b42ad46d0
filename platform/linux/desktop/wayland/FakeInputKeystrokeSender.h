#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/desktop/wayland/WaylandKeystrokeSender.h"

struct org_kde_kwin_fake_input;

namespace platform {

// Types keystrokes into the focused Wayland-native application through KWin's fake input
// (org_kde_kwin_fake_input, version 4 and later: keyboard keys by evdev code).
//
// KWin 6 lists the interface only to a client it trusts: one whose executable a desktop entry names with
// `X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input`. So a compositor that offers it has granted it, and one
// that does not (KWin 5.27, KWin 6 without the entry, every other compositor) leaves this backend absent.
// The program introduces itself once (`authenticate`, with `application` and `reason`) before its first
// key. The keys go through KWin's own keymap, which the X server mirrors under XWayland: `keymap` only
// names the keys.
//
// The user's own keys: KWin keeps one keyboard state for all its devices, so modifiers the user still holds
// (the hot key's Alt) add to the keystroke's: Ctrl+V becomes Ctrl+Alt+V, which pastes nothing. Fake input
// cannot release them either (a release through the program's fake input leaves a key held through another
// fake input device down), and the program cannot see the keyboard: the caller types after the user let go of
// the hot key, which the desktop's shortcut service reports (SessionKeystrokeSender's UsersKeys).
//
// Main thread only.
class FakeInputKeystrokeSender final : public WaylandKeystrokeSender {
 public:
  // Nothing when the compositor does not offer fake input at version 4 or later.
  static std::unique_ptr<FakeInputKeystrokeSender> create(WaylandConnection& wayland, KeymapSource keymap,
                                                          std::string application, std::string reason);
  ~FakeInputKeystrokeSender() override;

  // Presses and releases a key to which the keymap gives no symbol, after what is queued: it types nothing,
  // but an application that has seen a modifier go down with no key after it (the user's Alt of Alt+T,
  // whose T the desktop's shortcut service took) takes the modifier as part of a chord once it is up, not
  // as pressed alone, which would put a KDE or Qt application's menu bar in keyboard mode (the next letter
  // typed then opens a menu). Sent while the user still holds the modifier, as KWin keeps one keyboard state
  // for all devices. `posted` runs once KWin has the release, with the key's name; nothing is sent, and
  // `posted` not run, when every key of the keymap has a symbol.
  void pressKeyWithoutSymbol(std::function<void(const std::string& key)> posted = {});

 private:
  FakeInputKeystrokeSender(WaylandConnection& wayland, KeymapSource keymap, org_kde_kwin_fake_input* input);
  bool prepare(xkb_keymap* keymap) override;
  void key(std::uint32_t code, bool pressed) override;
  bool granted() const override { return input_ != nullptr; }

  org_kde_kwin_fake_input* input_;
  KeymapSource keymap_;
};

}  // namespace platform
