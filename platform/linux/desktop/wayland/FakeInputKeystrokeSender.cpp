#include "platform/linux/desktop/wayland/FakeInputKeystrokeSender.h"

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "platform/Log.h"
#include "platform/linux/desktop/keyboard/XkbKeyText.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"

namespace platform {

namespace {

// Version 4 added keyboard keys.
constexpr std::uint32_t kKeyboardVersion = 4;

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

void FakeInputKeystrokeSender::pressKeyWithoutSymbol(std::function<void(const std::string& key)> posted) {
  xkb_keymap* keymap = keymap_ ? keymap_() : nullptr;
  if (keymap == nullptr || !available()) return;
  const auto name = xkbKeyWithoutSymbol(keymap);
  if (!name) {
    log(LogLevel::debug, name_ + ": every key of the keymap has a symbol; none pressed after the hot key");
    return;
  }
  send({.keyName = *name, .modifiers = 0, .use = Keystroke::Use::other},
       [posted = std::move(posted), key = *name] {
         if (posted) posted(key);
       });
}

bool FakeInputKeystrokeSender::prepare(xkb_keymap*) {
  return true;
}

void FakeInputKeystrokeSender::key(std::uint32_t code, bool pressed) {
  org_kde_kwin_fake_input_keyboard_key(
      input_, code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

}  // namespace platform
