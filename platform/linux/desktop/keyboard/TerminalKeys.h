#pragma once

#include <optional>
#include <string_view>

#include "platform/Accessibility.h"

namespace platform {

// The copy and paste keys of a terminal emulator named by its X window class (WM_CLASS instance or class)
// or its Wayland application id (xdg_toplevel app_id), in any case; nothing for a name that is no
// terminal's. In a terminal Ctrl+C interrupts the command that runs there and Ctrl+V is no paste: most take
// Ctrl+Shift+C and Ctrl+Shift+V instead; the xterm and rxvt families have no key that copies or pastes the
// clipboard unless the user binds one, and there even Ctrl+Shift+C is an interrupt.
std::optional<CopyPasteKeys> terminalCopyPasteKeys(std::string_view name);

}  // namespace platform
