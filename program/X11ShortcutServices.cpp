#include "program/X11ShortcutServices.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "GlobalShortcuts/GlobalShortcuts.h"
#include "GlobalShortcuts/Key.h"
#include "app/ShortcutNames.h"
#include "platform/linux/desktop/portal/PortalShortcutReplies.h"
#include "program/X11KeyTable.h"

namespace quorvelle {

namespace {

// A hot key reported pressed longer ago than this counts as up: its release may never come (a desktop that
// reports none).
constexpr std::chrono::seconds kLongestHotKeyPress{3};

// The key of a shortcut as the portal names keys (XKB keysym names): the layout's letter or digit, or a
// function key; nothing for others, which the desktop then chooses.
std::optional<std::string> keysymName(const GlobalShortcuts::Shortcut& shortcut) {
  using GlobalShortcuts::Key;
  static const std::array<Key, 20> functionKeys{
      Key::f1,  Key::f2,  Key::f3,  Key::f4,  Key::f5,  Key::f6,  Key::f7,  Key::f8,  Key::f9,  Key::f10,
      Key::f11, Key::f12, Key::f13, Key::f14, Key::f15, Key::f16, Key::f17, Key::f18, Key::f19, Key::f20};
  for (std::size_t i = 0; i < functionKeys.size(); ++i) {
    if (shortcut.key() == functionKeys[i]) return "F" + std::to_string(i + 1);
  }
  const auto character = shortcut.menuItemKeyEquivalent();
  if (!character || character->size() != 1 || !std::isalnum(static_cast<unsigned char>((*character)[0]))) {
    return std::nullopt;
  }
  return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>((*character)[0]))));
}

std::optional<GlobalShortcuts::Shortcut> storedShortcutOf(const std::string& id) {
  for (const auto& name : {shortcuts::translate(), shortcuts::refine()}) {
    if (name.rawValue() == id) return GlobalShortcuts::getShortcut(name);
  }
  return std::nullopt;
}

}  // namespace

X11ShortcutServices::X11ShortcutServices(platform::X11Connection& x11, platform::MainExecutor& executor,
                                         platform::UserDefaults& defaults, platform::SystemInfo* system,
                                         std::function<GlobalShortcuts::Menu()> mainMenu,
                                         platform::AlertPresenter* alerts, platform::SystemBeep* beep)
    : hotKeys_(x11, x11KeyTable()),
      portal_(std::make_unique<platform::PortalHotKeySystem>(
          hotKeys_, platform::PortalHotKeySystem::Options{
                        .shortcuts =
                            [] {
                              // Only the shortcuts the user has: a cleared one stays off.
                              std::vector<platform::PortalHotKeySystem::NamedShortcut> wanted;
                              const std::pair<GlobalShortcuts::Name, const char*> names[] = {
                                  {shortcuts::translate(), "Translate the selected text"},
                                  {shortcuts::refine(), "Refine the selected text"}};
                              for (const auto& [name, description] : names) {
                                const auto shortcut = GlobalShortcuts::getShortcut(name);
                                if (!shortcut) continue;
                                const auto key = keysymName(*shortcut);
                                wanted.push_back(
                                    {name.rawValue(), description,
                                     key ? platform::portal::preferredTrigger(
                                               static_cast<std::uint32_t>(shortcut->carbonModifiers()), *key)
                                         : std::nullopt});
                              }
                              return wanted;
                            },
                        .combinationOf = [](const std::string& id)
                            -> std::optional<platform::PortalHotKeySystem::Combination> {
                          const auto shortcut = storedShortcutOf(id);
                          if (!shortcut) return std::nullopt;
                          return platform::PortalHotKeySystem::Combination{
                              static_cast<std::uint32_t>(shortcut->carbonKeyCode()),
                              static_cast<std::uint32_t>(shortcut->carbonModifiers())};
                        }})),
      heldHandler_(trackHeldHotKeys()),
      symbolicHotKeys_(hotKeys_),
      layout_(x11),
      installed_([&] {
        GlobalShortcuts::Environment environment;
        environment.mainExecutor = &executor;
        environment.userDefaults = &defaults;
        environment.hotKeySystem = portal_.get();
        environment.desktopShortcuts = portal_.get();
        environment.symbolicHotKeys = &symbolicHotKeys_;
        environment.menuTracking = &menus_;
        environment.keyboardLayout = &layout_;
        environment.systemInfo = system;
        environment.mainMenu = std::move(mainMenu);
        environment.alertPresenter = alerts;
        environment.systemBeep = beep;
        environment.keyRepeat = [this] {
          const auto repeat = hotKeys_.keyRepeat();
          return GlobalShortcuts::KeyRepeat{repeat.delay, repeat.interval};
        };
        return environment;
      }()) {}

std::optional<platform::HotKeySystem::HandlerRef> X11ShortcutServices::trackHeldHotKeys() {
  using platform::HotKeySystem;
  const auto ref = portal_->installEventHandler([this](const HotKeySystem::HotKeyEvent& event) {
    std::erase_if(held_, [&](const auto& entry) { return entry.first == event.hotKeyId; });
    if (event.eventKind == HotKeySystem::kEventHotKeyPressed)
      held_.emplace_back(event.hotKeyId, std::chrono::steady_clock::now());
    return HotKeySystem::kEventNotHandledErr;  // the shortcuts' own handler acts on it
  });
  if (ref)
    portal_->addEventTypesToHandler(
        *ref, {{HotKeySystem::kEventClassKeyboard, HotKeySystem::kEventHotKeyPressed},
               {HotKeySystem::kEventClassKeyboard, HotKeySystem::kEventHotKeyReleased}});
  return ref;
}

bool X11ShortcutServices::hotKeyHeld() const {
  const auto since = std::chrono::steady_clock::now() - kLongestHotKeyPress;
  return std::any_of(held_.begin(), held_.end(), [&](const auto& entry) { return entry.second > since; });
}

void X11ShortcutServices::startDesktopShortcuts(const std::string& appId) {
  portal_->start(appId);
}

}  // namespace quorvelle
