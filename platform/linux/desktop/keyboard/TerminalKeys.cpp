#include "platform/linux/desktop/keyboard/TerminalKeys.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

struct Terminal {
  std::string_view name;  // in lower case
  CopyPasteKeys keys;
};

// X window classes and Wayland application ids (the same names where a terminal uses one for both; the
// reverse-domain ones are the ids GTK and KDE applications take on Wayland).
constexpr Terminal kTerminals[] = {
    {"gnome-terminal", CopyPasteKeys::withShift},
    {"gnome-terminal-server", CopyPasteKeys::withShift},
    {"org.gnome.terminal", CopyPasteKeys::withShift},
    {"kgx", CopyPasteKeys::withShift},
    {"org.gnome.console", CopyPasteKeys::withShift},
    {"ptyxis", CopyPasteKeys::withShift},
    {"org.gnome.ptyxis", CopyPasteKeys::withShift},
    {"konsole", CopyPasteKeys::withShift},
    {"org.kde.konsole", CopyPasteKeys::withShift},
    {"yakuake", CopyPasteKeys::withShift},
    {"org.kde.yakuake", CopyPasteKeys::withShift},
    {"xfce4-terminal", CopyPasteKeys::withShift},
    {"org.xfce.terminal", CopyPasteKeys::withShift},
    {"mate-terminal", CopyPasteKeys::withShift},
    {"lxterminal", CopyPasteKeys::withShift},
    {"qterminal", CopyPasteKeys::withShift},
    {"deepin-terminal", CopyPasteKeys::withShift},
    {"terminator", CopyPasteKeys::withShift},
    {"tilix", CopyPasteKeys::withShift},
    {"com.gexperts.tilix", CopyPasteKeys::withShift},
    {"guake", CopyPasteKeys::withShift},
    {"tilda", CopyPasteKeys::withShift},
    {"sakura", CopyPasteKeys::withShift},
    {"terminology", CopyPasteKeys::withShift},
    {"cool-retro-term", CopyPasteKeys::withShift},
    {"alacritty", CopyPasteKeys::withShift},
    {"kitty", CopyPasteKeys::withShift},
    {"org.wezfurlong.wezterm", CopyPasteKeys::withShift},
    {"foot", CopyPasteKeys::withShift},
    {"footclient", CopyPasteKeys::withShift},
    {"org.codeberg.dnkl.foot", CopyPasteKeys::withShift},
    {"st", CopyPasteKeys::withShift},
    {"st-256color", CopyPasteKeys::withShift},
    {"xterm", CopyPasteKeys::none},
    {"uxterm", CopyPasteKeys::none},
    {"lxterm", CopyPasteKeys::none},
    {"rxvt", CopyPasteKeys::none},
    {"urxvt", CopyPasteKeys::none},
    {"rxvt-unicode", CopyPasteKeys::none},
    {"aterm", CopyPasteKeys::none},
    {"eterm", CopyPasteKeys::none},
};

const Terminal* terminalNamed(std::string_view name) {
  for (const auto& terminal : kTerminals) {
    if (std::ranges::equal(terminal.name, name,
                           [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return &terminal;
  }
  return nullptr;
}

}  // namespace

std::optional<CopyPasteKeys> terminalCopyPasteKeys(std::string_view name) {
  const Terminal* terminal = terminalNamed(name);
  if (!terminal) return std::nullopt;
  return terminal->keys;
}

}  // namespace platform
