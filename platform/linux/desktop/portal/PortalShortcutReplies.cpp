#include "platform/linux/desktop/portal/PortalShortcutReplies.h"

#include <array>
#include <cctype>
#include <utility>

#include "platform/HotKeySystem.h"

namespace platform::portal {

namespace {

constexpr std::uint32_t kKnownModifiers =
    carbon::command | carbon::shift | carbon::option | carbon::control | carbon::function;

// Modifier names as desktops and toolkits write them, and as the program shows them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifierNames{{
    {"ctrl", "Ctrl"},
    {"control", "Ctrl"},
    {"primary", "Ctrl"},
    {"alt", "Alt"},
    {"shift", "Shift"},
    {"super", "Super"},
    {"meta", "Super"},
    {"logo", "Super"},
    {"mod4", "Super"},
    {"win", "Super"},
    {"hyper", "Hyper"},
    {"num", "Num Lock"},
}};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::optional<std::string_view> modifierName(std::string_view word) {
  const std::string key = lower(word);
  for (const auto& [name, shown] : kModifierNames) {
    if (name == key) return shown;
  }
  return std::nullopt;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A key as shown: one letter in upper case, any other name as given.
std::string keyName(std::string_view key) {
  std::string shown = trimmed(key);
  if (shown.size() == 1) shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
  return shown;
}

// One trigger: "<Control><Alt>t" or "Ctrl+Alt+T" (a "+" key itself may end it: "Ctrl++").
std::string readableOne(std::string_view trigger) {
  // GNOME puts a GTK accelerator into a sentence ("Press <Alt>t"): the accelerator is what is shown.
  if (const auto open = trigger.find('<');
      open != std::string_view::npos && open > 0 && trigger.find('>', open) != std::string_view::npos) {
    trigger.remove_prefix(open);
    trigger = trigger.substr(0, trigger.find(' ', trigger.rfind('>')));
  }
  std::vector<std::string> parts;
  std::string_view rest = trigger;
  while (!rest.empty() && rest.front() == '<') {
    const auto close = rest.find('>');
    if (close == std::string_view::npos) break;
    const auto word = rest.substr(1, close - 1);
    const auto name = modifierName(word);
    parts.emplace_back(name ? std::string(*name) : std::string(word));
    rest.remove_prefix(close + 1);
  }
  while (!rest.empty()) {
    auto plus = rest.find('+');
    if (plus == 0) plus = rest.find('+', 1);  // a "+" key
    if (plus == std::string_view::npos || plus + 1 == rest.size()) {
      parts.push_back(keyName(rest));
      break;
    }
    const auto word = rest.substr(0, plus);
    const auto name = modifierName(trimmed(word));
    parts.emplace_back(name ? std::string(*name) : keyName(word));
    rest.remove_prefix(plus + 1);
  }
  std::string shown;
  for (const auto& part : parts) {
    if (!shown.empty()) shown += '+';
    shown += part;
  }
  return shown;
}

}  // namespace

std::optional<std::string> preferredTrigger(std::uint32_t carbonModifiers, std::string_view keysymName) {
  if (keysymName.empty() || (carbonModifiers & ~kKnownModifiers) != 0 ||
      (carbonModifiers & carbon::function) != 0) {
    return std::nullopt;
  }
  std::string trigger;
  const auto add = [&](std::uint32_t bit, std::string_view name) {
    if ((carbonModifiers & bit) != 0) trigger.append(name).append("+");
  };
  add(carbon::command, "CTRL");
  add(carbon::option, "ALT");
  add(carbon::shift, "SHIFT");
  add(carbon::control, "LOGO");
  trigger += keysymName;
  return trigger;
}

std::string readableTrigger(std::string_view description) {
  std::string shown;
  std::string_view rest = description;
  while (true) {
    const auto comma = rest.find(", ");
    const std::string one = readableOne(trimmed(rest.substr(0, comma)));
    if (!one.empty()) {
      if (!shown.empty()) shown += ", ";
      shown += one;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return shown;
}

BindOutcome bindOutcome(std::uint32_t response, const std::optional<std::vector<ListedShortcut>>& shortcuts) {
  const bool listed = shortcuts && !shortcuts->empty();
  switch (response) {
    case 0:
      return listed ? BindOutcome::bound : BindOutcome::boundNothing;
    case 1:
      return BindOutcome::refused;
    case 2:
      return listed ? BindOutcome::bound : BindOutcome::refused;
    default:
      return BindOutcome::failed;
  }
}

std::string requestPath(std::string_view uniqueName, std::string_view token) {
  std::string sender(uniqueName);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + std::string(token);
}

}  // namespace platform::portal
