#include "platform/linux/desktop/wayland/FakeInputKeystrokeSender.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <optional>

#include "fake-input-client-protocol.h"
#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"

namespace platform {

namespace {

// Version 4 added keyboard keys.
constexpr std::uint32_t kKeyboardVersion = 4;

// The XKB name of a key the keymap knows and gives no symbol in any layout, among the keycodes the X server
// has too (up to 255): F24's place where the keymap leaves it empty (the usual case), else the first such
// key.
std::optional<std::string> keyWithoutSymbol(xkb_keymap* keymap) {
  const auto empty = [keymap](xkb_keycode_t code) {
    return xkb_keymap_key_get_name(keymap, code) != nullptr &&
           xkb_keymap_num_layouts_for_key(keymap, code) == 0;
  };
  if (const xkb_keycode_t f24 = xkb_keymap_key_by_name(keymap, "FK24");
      f24 != XKB_KEYCODE_INVALID && empty(f24))
    return "FK24";
  const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
  for (xkb_keycode_t code = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8); code <= last;
       ++code) {
    if (empty(code)) return xkb_keymap_key_get_name(keymap, code);
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<FakeInputKeystrokeSender> FakeInputKeystrokeSender::create(WaylandConnection& wayland,
                                                                           KeymapSource keymap,
                                                                           std::string application,
                                                                           std::string reason) {
  auto* input = static_cast<org_kde_kwin_fake_input*>(
      wayland.bind(org_kde_kwin_fake_input_interface, kKeyboardVersion, kKeyboardVersion));
  if (input == nullptr) return nullptr;
  org_kde_kwin_fake_input_authenticate(input, application.c_str(), reason.c_str());
  wayland.flush();
  return std::unique_ptr<FakeInputKeystrokeSender>(
      new FakeInputKeystrokeSender(wayland, std::move(keymap), input));
}

FakeInputKeystrokeSender::FakeInputKeystrokeSender(WaylandConnection& wayland, KeymapSource keymap,
                                                   org_kde_kwin_fake_input* input)
    : WaylandKeystrokeSender(wayland, keymap, "FakeInputKeystrokeSender"),
      input_(input),
      keymap_(std::move(keymap)) {}

FakeInputKeystrokeSender::~FakeInputKeystrokeSender() {
  // Version 4 has no destructor request: the proxy alone goes.
  org_kde_kwin_fake_input_destroy(input_);
}

void FakeInputKeystrokeSender::pressKeyWithoutSymbol() {
  xkb_keymap* keymap = keymap_ ? keymap_() : nullptr;
  if (keymap == nullptr || !available()) return;
  const auto name = keyWithoutSymbol(keymap);
  if (!name) {
    log(LogLevel::debug, name_ + ": every key of the keymap has a symbol; none pressed after the hot key");
    return;
  }
  send({.keyName = *name, .modifiers = 0, .use = Keystroke::Use::other});
}

bool FakeInputKeystrokeSender::prepare(xkb_keymap*) {
  return true;
}

void FakeInputKeystrokeSender::key(std::uint32_t code, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(
      input_, code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

}  // namespace platform
