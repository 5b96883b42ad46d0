// Types keystrokes into the focused Wayland-native application through the program's own Wayland
// keystroke senders, for the Wayland session tests.
//
// Usage: wayland-keys virtual-keyboard|fake-input [--x11-keymap]
// Reads lines from standard input: "MODIFIERS KEY" (MODIFIERS: "-" or a "+"-joined list of ctrl, shift,
// alt, super; KEY: an XKB key name such as AB04) types the keystroke and answers "posted" once the
// compositor has it; "keymap" answers a hash of the X server's keymap and how often it changed since the
// start ("keymap HASH changes N"); "keycode KEY" answers the X server's keycode of KEY ("keycode AB04 55"),
// when
// --x11-keymap names the keys through the X server's keymap (as the program does under XWayland) instead of
// xkbcommon's default one. Prints "ready" first, or "absent" and exits 3 when the compositor does not offer
// the interface. With fake-input, "raw +CODE" and "raw -CODE" press and release evdev key CODE on a fake
// input device of its own, as the user's keyboard would ("raw +56" holds Alt), answering "raw +CODE".
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "fake-input-client-protocol.h"
#include "platform/linux/desktop/wayland/FakeInputKeystrokeSender.h"
#include "platform/linux/desktop/wayland/VirtualKeyboardKeystrokeSender.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "platform/linux/desktop/x11/X11Connection.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::uint8_t modifiers(const std::string& list) {
  std::uint8_t bits = 0;
  std::stringstream in(list);
  std::string name;
  while (std::getline(in, name, '+')) {
    if (name == "ctrl") bits |= platform::Keystroke::control;
    if (name == "shift") bits |= platform::Keystroke::shift;
    if (name == "alt") bits |= platform::Keystroke::alt;
    if (name == "super") bits |= platform::Keystroke::super;
  }
  return bits;
}

std::string keymapText(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: wayland-keys virtual-keyboard|fake-input [--x11-keymap]\n");
    return 2;
  }
  const std::string kind = argv[1];
  const bool x11Keymap = argc > 2 && std::string(argv[2]) == "--x11-keymap";
  auto wayland = platform::WaylandConnection::open();
  if (!wayland) {
    std::fprintf(stderr, "wayland-keys: no Wayland compositor\n");
    return 1;
  }
  std::unique_ptr<platform::X11Connection> x11;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* ownKeymap = nullptr;
  platform::WaylandKeystrokeSender::KeymapSource keymap;
  if (x11Keymap) {
    x11 = platform::X11Connection::open();
    if (!x11) {
      std::fprintf(stderr, "wayland-keys: no X server\n");
      return 1;
    }
    keymap = [&x11] { return x11->keymap(); };
  } else {
    ownKeymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    keymap = [ownKeymap] { return ownKeymap; };
  }
  std::unique_ptr<platform::WaylandKeystrokeSender> sender;
  if (kind == "virtual-keyboard")
    sender = platform::VirtualKeyboardKeystrokeSender::create(*wayland, keymap);
  else if (kind == "fake-input")
    sender = platform::FakeInputKeystrokeSender::create(*wayland, keymap, "wayland-keys", "Session tests");
  if (!sender) {
    say("absent");
    return 3;
  }
  org_kde_kwin_fake_input* raw = nullptr;
  if (kind == "fake-input") {
    raw = static_cast<org_kde_kwin_fake_input*>(wayland->bind(org_kde_kwin_fake_input_interface, 4, 4));
    if (raw) org_kde_kwin_fake_input_authenticate(raw, "wayland-keys", "Session tests");
  }
  int keymapChanges = 0;
  if (x11) x11->subscribeKeymapChanged([&keymapChanges] { ++keymapChanges; });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    if (!std::getline(std::cin, line)) return QCoreApplication::quit();
    std::stringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "raw") {
      // "raw +56" / "raw -56": one key event of evdev code 56 on a second fake input device, as the user's
      // own keyboard would send it (fake input only).
      if (!raw) return say("raw absent");
      const bool press = !second.empty() && second[0] == '+';
      org_kde_kwin_fake_input_keyboard_key(
          raw, static_cast<std::uint32_t>(std::stoul(second.substr(1))),
          press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      wayland->roundtrip();
      return say("raw " + second);
    }
    if (first == "keymap") {
      // Which keymap the X clients see now, and how often it changed since the start.
      const std::string text = x11 ? keymapText(x11->keymap()) : std::string();
      return say("keymap " + std::to_string(std::hash<std::string>{}(text)) + " changes " +
                 std::to_string(keymapChanges));
    }
    if (first == "keycode") {
      const auto code = x11 ? x11->keycodeForName(second) : std::nullopt;
      return say("keycode " + second + " " + (code ? std::to_string(*code) : "none"));
    }
    sender->send(platform::Keystroke{second, modifiers(first)}, [] { say("posted"); });
  });
  say("ready");
  const int status = QCoreApplication::exec();
  sender.reset();
  if (ownKeymap) xkb_keymap_unref(ownKeymap);
  xkb_context_unref(context);
  return status;
}
