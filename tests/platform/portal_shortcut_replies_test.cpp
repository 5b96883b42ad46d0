#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/HotKeySystem.h"
#include "platform/linux/desktop/portal/PortalShortcutReplies.h"

using namespace platform;
using namespace platform::portal;

namespace {

constexpr std::uint32_t kNone = 0;

TEST(PortalShortcutReplies, PreferredTriggersFollowTheEdgeRule) {
  struct Case {
    const char* what;
    std::uint32_t modifiers;
    const char* key;
    std::optional<std::string> trigger;
  };
  const Case cases[] = {
      {"Option is Alt", carbon::option, "t", "ALT+t"},
      {"Command is Ctrl", carbon::command, "c", "CTRL+c"},
      {"Control is Super", carbon::control, "y", "LOGO+y"},
      {"the portal's order", carbon::control | carbon::shift | carbon::option | carbon::command, "F5",
       "CTRL+ALT+SHIFT+LOGO+F5"},
      {"a function key alone", kNone, "F12", "F12"},
      {"Function has no portal modifier", carbon::function | carbon::option, "t", std::nullopt},
      {"an unknown modifier bit", 0x4000, "t", std::nullopt},
      {"no key name", carbon::option, "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(preferredTrigger(c.modifiers, c.key), c.trigger) << c.what;
}

TEST(PortalShortcutReplies, TriggerDescriptionsReadAsALinuxDesktopWritesThem) {
  struct Case {
    const char* description;
    const char* shown;
  };
  const Case cases[] = {
      // KDE Plasma 6 gives the key as it writes it.
      {"Alt+T", "Alt+T"},
      {"Meta+Shift+Y", "Super+Shift+Y"},
      {"Ctrl+Alt+t", "Ctrl+Alt+T"},
      // GTK accelerators.
      {"<Alt>t", "Alt+T"},
      {"<Control><Shift>F5", "Ctrl+Shift+F5"},
      {"<Super>space", "Super+space"},
      {"<Primary>y", "Ctrl+Y"},
      // GNOME 48 says it in a sentence.
      {"Press <Alt>t", "Alt+T"},
      {"Press <Control><Alt>F5 ", "Ctrl+Alt+F5"},
      // The portal's own shortcut strings.
      {"LOGO+ALT+d", "Super+Alt+D"},
      // The plus key itself, and several triggers for one shortcut.
      {"Ctrl++", "Ctrl++"},
      {"Alt+T, Ctrl+Shift+T", "Alt+T, Ctrl+Shift+T"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readableTrigger(c.description), c.shown) << c.description;
}

TEST(PortalShortcutReplies, ResponseCodesWithAndWithoutTheBoundList) {
  const std::vector<ListedShortcut> both{{"translate", "Alt+T"}, {"refine", "Alt+R"}};
  const std::vector<ListedShortcut> none;
  struct Case {
    const char* what;
    std::uint32_t response;
    std::optional<std::vector<ListedShortcut>> shortcuts;
    BindOutcome outcome;
  };
  const Case cases[] = {
      {"success with the list (KDE Plasma 6)", 0, both, BindOutcome::bound},
      {"success and no list (KDE Plasma 5.27)", 0, std::nullopt, BindOutcome::boundNothing},
      {"success with an empty list", 0, none, BindOutcome::boundNothing},
      {"2 with the list (GNOME 48 after its dialog)", 2, both, BindOutcome::bound},
      {"2 without a list (GNOME: no application id)", 2, std::nullopt, BindOutcome::refused},
      {"2 with an empty list", 2, none, BindOutcome::refused},
      {"the user cancelled", 1, std::nullopt, BindOutcome::refused},
      {"the user cancelled, list or not", 1, both, BindOutcome::refused},
      {"an unknown code", 7, both, BindOutcome::failed},
  };
  for (const Case& c : cases) EXPECT_EQ(bindOutcome(c.response, c.shortcuts), c.outcome) << c.what;
}

TEST(PortalShortcutReplies, RequestHandlesAreMadeFromTheUniqueName) {
  EXPECT_EQ(requestPath(":1.42", "quorvelle7"), "/org/freedesktop/portal/desktop/request/1_42/quorvelle7");
  EXPECT_EQ(requestPath(":1.1234", "t"), "/org/freedesktop/portal/desktop/request/1_1234/t");
}

}  // namespace
