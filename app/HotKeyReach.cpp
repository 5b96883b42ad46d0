#include "app/HotKeyReach.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace quorvelle {

namespace {

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME", "KDE").
bool names(const std::string& desktops, std::string_view name) {
  std::string lower = desktops;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t start = 0;
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find(':', start), lower.size());
    if (std::string_view(lower).substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

HotKeyReach::HotKeyReach(Session session) : session_(std::move(session)) {}

void HotKeyReach::setDesktopBoundShortcuts(bool bound) {
  const bool before = needsDesktopCommands();
  desktopBound_ = bound;
  if (before == needsDesktopCommands()) return;
  auto observers = observers_;
  for (const auto& observer : observers) {
    if (!observer.alive.expired()) observer.call();
  }
  std::erase_if(observers_, [](const Observer& o) { return o.alive.expired(); });
}

bool HotKeyReach::needsDesktopCommands() const {
  return session_.wayland && !desktopBound_;
}

void HotKeyReach::observe(std::weak_ptr<void> alive, std::function<void()> observer) {
  observers_.push_back({std::move(alive), std::move(observer)});
}

std::string HotKeyReach::command(PopupMode mode) const {
  const std::string program =
      session_.program.find(' ') == std::string::npos ? session_.program : "'" + session_.program + "'";
  return program + (mode == PopupMode::refine ? " --refine" : " --translate");
}

std::string HotKeyReach::whereToBind() const {
  const std::string& d = session_.desktop;
  if (names(d, "gnome")) {
    return "GNOME's Settings \u2192 Keyboard \u2192 View and Customize Shortcuts \u2192 Custom Shortcuts";
  }
  if (names(d, "kde")) {
    return "System Settings \u2192 Shortcuts \u2192 Add Application\u2026 \u2192 Quorvelle, whose Translate "
           "and "
           "Refine actions run them";
  }
  if (names(d, "sway"))
    return "sway's configuration file, ~/.config/sway/config (bindsym Alt+t exec " +
           command(PopupMode::translate) + ")";
  if (names(d, "hyprland"))
    return "Hyprland's configuration file, ~/.config/hypr/hyprland.conf (bind = ALT, T, exec, " +
           command(PopupMode::translate) + ")";
  return "the desktop's keyboard settings, as custom shortcuts";
}

}  // namespace quorvelle
