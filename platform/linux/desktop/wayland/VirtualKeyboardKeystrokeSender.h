#pragma once

#include <memory>
#include <string>

#include "platform/linux/desktop/wayland/WaylandKeystrokeSender.h"

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace platform {

// Types keystrokes into the focused Wayland-native application through the compositor's virtual keyboard
// (zwp_virtual_keyboard_manager_v1: sway and other wlroots compositors).
//
// The virtual keyboard is a keyboard device of its own in the user's seat, made with the first keystroke.
// It carries the user's whole keymap (the one `keymap` gives, uploaded as XKB text through a memfd),
// uploaded again when that keymap has changed: a compositor hands a keyboard's keymap to every client when
// that keyboard types, XWayland included, and a keymap holding fewer keys than the user's would move the
// keycodes the X clients see. Each modifier key goes out as a key and as a `modifiers` request with the
// mask the keymap gives it.
//
// The user's own keys: the compositor keeps one keyboard state per device (sway does not group a virtual
// keyboard with the real ones), and tells the focused application the modifiers of the device that typed
// last: a hot key's modifiers the user still holds do not mix with the keystroke.
//
// Main thread only.
class VirtualKeyboardKeystrokeSender final : public WaylandKeystrokeSender {
 public:
  // Nothing when the compositor offers no virtual keyboard or the session has no seat.
  static std::unique_ptr<VirtualKeyboardKeystrokeSender> create(WaylandConnection& wayland,
                                                                KeymapSource keymap);
  ~VirtualKeyboardKeystrokeSender() override;

 private:
  VirtualKeyboardKeystrokeSender(WaylandConnection& wayland, KeymapSource keymap,
                                 zwp_virtual_keyboard_manager_v1* manager);
  bool prepare(xkb_keymap* keymap) override;
  void key(std::uint32_t code, bool pressed) override;
  void modifiers(std::uint32_t depressed) override;
  bool granted() const override { return manager_ != nullptr; }

  zwp_virtual_keyboard_manager_v1* manager_;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  std::string uploaded_;  // the keymap text the keyboard carries
};

}  // namespace platform
