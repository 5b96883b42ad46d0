#include "platform/linux/desktop/wayland/VirtualKeyboardKeystrokeSender.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace platform {

namespace {

std::uint32_t nowMs() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::string keymapText(xkb_keymap* keymap) {
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

// A sealed memfd holding `text` and its terminating zero, as wl_keyboard keymaps are passed; -1 on failure.
int keymapFile(const std::string& text) {
  const int fd = memfd_create("quorvelle-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  const char* data = text.c_str();
  std::size_t left = text.size() + 1;
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ::close(fd);
      return -1;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

}  // namespace

std::unique_ptr<VirtualKeyboardKeystrokeSender> VirtualKeyboardKeystrokeSender::create(
    WaylandConnection& wayland, KeymapSource keymap) {
  if (wayland.seat() == nullptr) return nullptr;
  auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
      wayland.bind(zwp_virtual_keyboard_manager_v1_interface, 1));
  if (manager == nullptr) return nullptr;
  return std::unique_ptr<VirtualKeyboardKeystrokeSender>(
      new VirtualKeyboardKeystrokeSender(wayland, std::move(keymap), manager));
}

VirtualKeyboardKeystrokeSender::VirtualKeyboardKeystrokeSender(WaylandConnection& wayland,
                                                               KeymapSource keymap,
                                                               zwp_virtual_keyboard_manager_v1* manager)
    : WaylandKeystrokeSender(wayland, std::move(keymap), "VirtualKeyboardKeystrokeSender"),
      manager_(manager) {}

VirtualKeyboardKeystrokeSender::~VirtualKeyboardKeystrokeSender() {
  if (wayland_.broken()) return;
  if (keyboard_ != nullptr) zwp_virtual_keyboard_v1_destroy(keyboard_);
  zwp_virtual_keyboard_manager_v1_destroy(manager_);
  wayland_.flush();
}

bool VirtualKeyboardKeystrokeSender::prepare(xkb_keymap* keymap) {
  if (keyboard_ == nullptr)
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, wayland_.seat());
  auto text = keymapText(keymap);
  if (text.empty()) return false;
  if (text == uploaded_) return true;
  const int fd = keymapFile(text);
  if (fd < 0) {
    log(LogLevel::warning,
        std::string("VirtualKeyboardKeystrokeSender: cannot hand over the keymap: ") + std::strerror(errno));
    return false;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<std::uint32_t>(text.size() + 1));
  ::close(fd);  // sent with the request (libwayland duplicates it)
  uploaded_ = std::move(text);
  return true;
}

void VirtualKeyboardKeystrokeSender::key(std::uint32_t code, bool pressed) {
  zwp_virtual_keyboard_v1_key(keyboard_, nowMs(), code,
                              pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboardKeystrokeSender::modifiers(std::uint32_t depressed) {
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
}

}  // namespace platform
