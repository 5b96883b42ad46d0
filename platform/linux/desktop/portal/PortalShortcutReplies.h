#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::portal {

// What the GlobalShortcuts portal's texts and answers mean, apart from D-Bus: the shortcut strings it
// takes, the key descriptions it gives back and its response codes. Pure functions; any thread.

// One shortcut as the portal lists it in an answer: its id and the desktop's description of its key
// ("trigger_description"; empty when the desktop gave none).
struct ListedShortcut {
  std::string id;
  std::string triggerDescription;
  friend bool operator==(const ListedShortcut&, const ListedShortcut&) = default;
};

// The preferred trigger in the portal's shortcut-string form ("CTRL+ALT+t", "LOGO+F5") for a combination
// in Carbon units, with the key given as its XKB keysym name ("t", "F5"). The edge rule applies: Command is
// CTRL, Control is LOGO (Super), Option is ALT, Shift is SHIFT. Nothing when the key has no name or the
// combination cannot be written so (Function has no portal modifier).
std::optional<std::string> preferredTrigger(std::uint32_t carbonModifiers, std::string_view keysymName);

// A desktop's description of a key, as the program shows it: the desktop's own text, with modifier names
// written as a Linux desktop writes them ("Ctrl", "Alt", "Shift", "Super") and a letter key in upper case.
// Takes the forms the desktops give: "Alt+T", "Ctrl+Alt+t", "Meta+T", GTK accelerators ("<Control><Alt>t"),
// also within GNOME 48's sentence ("Press <Alt>t"). Several triggers separated by ", " stay so. Empty gives
// empty.
std::string readableTrigger(std::string_view description);

// How a Request's Response ends a BindShortcuts (or ListShortcuts) call.
enum class BindOutcome {
  bound,         // the desktop holds the shortcuts listed
  boundNothing,  // it answered success but holds none of them (KDE Plasma 5.27)
  refused,       // the user dismissed the desktop's dialog, or the desktop refused the program
  failed,        // any other answer
};

// The outcome of response code `response` (0 success, 1 cancelled by the user, 2 ended otherwise) whose
// results carried the list `shortcuts` (nothing when the results had no "shortcuts" entry). GNOME 48
// answers 2 together with the full list after the user accepted its dialog: a list with shortcuts is bound
// whatever the code; 0 with no list or an empty one bound nothing.
BindOutcome bindOutcome(std::uint32_t response, const std::optional<std::vector<ListedShortcut>>& shortcuts);

// The handle of a request that the caller with unique bus name `uniqueName` (":1.42") makes with `token`:
// "/org/freedesktop/portal/desktop/request/1_42/<token>".
std::string requestPath(std::string_view uniqueName, std::string_view token);

}  // namespace platform::portal
