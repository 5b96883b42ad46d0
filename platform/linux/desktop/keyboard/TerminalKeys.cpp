#include "platform/linux/desktop/keyboard/TerminalKeys.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

struct Terminal {
  std::string_view name;  // in lower case
  CopyPasteKeys keys;
  bool vte = false;  // built on VTE: its copy key may go on to the command while nothing is selected
};

// X window classes and Wayland application ids (the same names where a terminal uses one for both; the
// reverse-domain ones are the ids GTK and KDE applications take on Wayland).
constexpr Terminal kTerminals[] = {
    {"gnome-terminal", CopyPasteKeys::withShift, true},
    {"gnome-terminal-server", CopyPasteKeys::withShift, true},
    {"org.gnome.terminal", CopyPasteKeys::withShift, true},
    {"kgx", CopyPasteKeys::withShift, true},
    {"org.gnome.console", CopyPasteKeys::withShift, true},
    {"ptyxis", CopyPasteKeys::withShift, true},
    {"org.gnome.ptyxis", CopyPasteKeys::withShift, true},
    {"konsole", CopyPasteKeys::withShift},
    {"org.kde.konsole", CopyPasteKeys::withShift},
    {"yakuake", CopyPasteKeys::withShift},
    {"org.kde.yakuake", CopyPasteKeys::withShift},
    {"xfce4-terminal", CopyPasteKeys::withShift, true},
    {"org.xfce.terminal", CopyPasteKeys::withShift, true},
    {"mate-terminal", CopyPasteKeys::withShift, true},
    {"lxterminal", CopyPasteKeys::withShift, true},
    {"qterminal", CopyPasteKeys::withShift},
    {"deepin-terminal", CopyPasteKeys::withShift},
    {"terminator", CopyPasteKeys::withShift, true},
    {"tilix", CopyPasteKeys::withShift, true},
    {"com.gexperts.tilix", CopyPasteKeys::withShift, true},
    {"guake", CopyPasteKeys::withShift, true},
    {"tilda", CopyPasteKeys::withShift, true},
    {"sakura", CopyPasteKeys::withShift, true},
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

bool terminalCopyKeyNeedsASelection(std::string_view name) {
  const Terminal* terminal = terminalNamed(name);
  return terminal && terminal->vte;
}

}  // namespace platform
