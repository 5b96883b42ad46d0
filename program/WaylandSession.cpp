#include "program/WaylandSession.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "platform/MainExecutor.h"
#include "platform/linux/PseudoTerminal.h"
#include "platform/linux/desktop/atspi/AtspiAccessibleText.h"
#include "platform/linux/desktop/keyboard/XkbKeyText.h"
#include "platform/linux/desktop/portal/PortalKeystrokeSender.h"
#include "platform/linux/desktop/wayland/DataControlPasteboard.h"
#include "platform/linux/desktop/wayland/LayerShellPointerLocator.h"
#include "platform/linux/desktop/wayland/SwayFocusedView.h"
#include "platform/linux/desktop/wayland/WaylandActiveApplication.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "platform/linux/desktop/wayland/WaylandSessionAccessibility.h"
#include "platform/linux/desktop/wayland/WaylandSessionPasteboard.h"
#include "platform/linux/desktop/x11/X11Accessibility.h"
#include "platform/linux/desktop/x11/X11ClipboardPasteboard.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "program/SessionKeystrokes.h"
#include "program/WaylandPopupInput.h"

namespace quorvelle {
namespace {

// How long a capture waits at most for sway to say which view has the focus (it answers in a millisecond).
constexpr std::chrono::milliseconds kSwayDeadline{200};
constexpr std::uint32_t kSwayRunCommand = 0;

// A trigger as the desktop's portal describes it ("Alt+T", "Ctrl+Alt+R").
bool triggerHoldsAlt(std::string_view trigger) {
  std::string lower(trigger);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("alt+") || lower.find("+alt+") != std::string::npos;
}

}  // namespace

WaylandSession::WaylandSession(Parts parts)
    : x11_(parts.x11),
      accessibleText_(parts.accessibleText),
      hotKeyHeld_(parts.hotKeyHeld),
      wayland_(platform::WaylandConnection::open()),
      pasteboard_(&parts.x11Pasteboard),
      accessibility_(&parts.x11Accessibility) {
  // Their clipboard and primary selection, where the compositor shares them (data-control): the
  // pasteboard and the selection's reading go there for Wayland-native windows, to X11 for X windows.
  // Without data-control (mutter) the X11 backend reads what the compositor shares with X clients, and
  // keystrokes may still reach Wayland-native applications through the desktop's portal.
  if (wayland_) {
    dataControl_ = platform::DataControlPasteboard::create(*wayland_);
    sessionAccessibility_ =
        std::make_unique<platform::WaylandSessionAccessibility>(parts.x11Accessibility, dataControl_.get());
    accessibility_ = sessionAccessibility_.get();
    // mutter, known by its gtk_shell1, is such a compositor: it shares them both with X clients.
    if (!dataControl_ && wayland_->offeredVersion("gtk_shell1") > 0)
      sessionAccessibility_->setSelectionsSharedWithX11(true);
  }
  if (dataControl_) {
    sessionPasteboard_ = std::make_unique<platform::WaylandSessionPasteboard>(
        parts.x11Pasteboard, *dataControl_, parts.x11Accessibility);
    pasteboard_ = sessionPasteboard_.get();
    platform::log(
        platform::LogLevel::info,
        std::string("Wayland: Wayland-native applications' clipboard through data-control") +
            (dataControl_->hasPrimarySelection() ? ", their selections through the primary selection"
                                                 : "; the compositor shares no primary selection"));
  }
  platform::SessionKeystrokeSender::Route portalRoute;
  if (wayland_) {
    startPortalKeys(parts);
    portalRoute = {"the desktop's RemoteDesktop portal", portalKeys_.get(),
                   [portal = portalKeys_.get()] { return portal->available(); }};
  }
  // Keystrokes into Wayland-native applications through what the compositor offers; XTest alone on Xorg.
  keystrokes_ = std::make_unique<SessionKeystrokes>(
      parts.x11, parts.executor, wayland_.get(),
      [&x11Accessibility = parts.x11Accessibility] { return x11Accessibility.reachesFocusedApplication(); },
      std::move(portalRoute), std::move(parts.hotKeyHeld));
  if (!wayland_) return;
  // Which Wayland-native application has the focus, where the compositor tells (wlroots): its copy and
  // paste keys (a terminal's own), and whether any keystroke may go to it at all.
  activeApplication_ = platform::WaylandActiveApplication::create(*wayland_);
  sessionAccessibility_->setKeystrokeReach(
      [keystrokes = keystrokes_.get()] { return keystrokes->reachesWaylandApplications(); });
  // Where the compositor keeps its list to itself (KWin, mutter), the accessibility bus's active
  // application as the capture's read found it (an application not on the bus stays unknown). Whether it
  // is a terminal: the process behind the focused view holds a pseudo-terminal's master side, where sway's
  // IPC names that process, or the bus names its focused element a terminal; it is none where the
  // process holds none or the bus shows another element with text there.
  const char* swaySocket = std::getenv("SWAYSOCK");
  if (activeApplication_ && swaySocket != nullptr) swaySocket_ = swaySocket;
  std::string sway = swaySocket_;
  if (!sway.empty())
    platform::log(platform::LogLevel::info,
                  "Wayland: the focused view's process is asked of sway's IPC, " + sway);
  using Focused = platform::WaylandSessionAccessibility::FocusedApplication;
  sessionAccessibility_->setFocusedApplication([active = activeApplication_.get(),
                                                &accessibleText = parts.accessibleText,
                                                sway = std::move(sway)]() -> std::optional<Focused> {
    const auto onTheBus = accessibleText.focusedApplication();
    bool terminal = onTheBus && onTheBus->terminal;
    bool other = onTheBus && onTheBus->text;
    std::optional<std::string> id;
    if (active != nullptr) {
      id = active->appId();
      if (!sway.empty()) {
        const auto asked = std::chrono::steady_clock::now();
        if (const auto view = platform::askSwayForFocusedView(sway, kSwayDeadline)) {
          const auto holds = platform::processHoldsPseudoTerminalMaster(view->pid);
          if (holds) {
            terminal = terminal || *holds;
            other = other || !*holds;
          }
          if (!id && !view->appId.empty()) id = view->appId;
          const auto took =
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - asked);
          platform::log(platform::LogLevel::debug,
                        "Wayland: sway names process " + std::to_string(view->pid) +
                            " behind the focused view (" +
                            (!holds   ? "its descriptors cannot be read"
                             : *holds ? "a terminal"
                                      : "no terminal") +
                            "), told after " + std::to_string(took.count()) + " us");
        }
      }
    } else if (onTheBus) {
      id = onTheBus->name;
    }
    if (!id) return std::nullopt;
    return Focused{std::move(*id), terminal ? std::optional<bool>(true)
                                   : other  ? std::optional<bool>(false)
                                            : std::nullopt};
  });
}

WaylandSession::~WaylandSession() = default;

// Keystrokes through the desktop's RemoteDesktop portal (GNOME, KDE Plasma 5.27), where the compositor
// offers the program no keyboard of its own: the desktop asks the user's consent with the first one. When
// it refuses, or cannot type, the user reads once what happened and what to do.
void WaylandSession::startPortalKeys(Parts& parts) {
  platform::PortalKeystrokeSender::Options options;
  options.appId = parts.appId;
  options.troubled = [&executor = parts.executor, &alerts = parts.alerts](
                         platform::PortalKeystrokeSender::Trouble trouble, platform::Keystroke::Use use) {
    // Not from inside the portal's answer: the alert runs an event loop of its own.
    executor.post([&alerts, text = platform::PortalKeystrokeSender::notice(trouble, use)] {
      alerts.runModal(platform::Alert{text, "", {}, platform::Alert::Style::warning}, nullptr);
    });
  };
  portalKeys_ =
      std::make_unique<platform::PortalKeystrokeSender>(parts.executor, parts.defaults, std::move(options));
  portalKeys_->start();
}

platform::Pasteboard& WaylandSession::pasteboard() {
  return *pasteboard_;
}

platform::Accessibility& WaylandSession::accessibility() {
  return *accessibility_;
}

platform::KeystrokeSender& WaylandSession::keystrokes() {
  return keystrokes_->sender();
}

void WaylandSession::desktopTookHotKey(const std::optional<std::string>& trigger) {
  const auto pressed = std::chrono::steady_clock::now();
  const bool alt = trigger && triggerHoldsAlt(*trigger);
  // A later hot key's look decides: its keys came after this one's.
  const unsigned hotKey = ++hotKeys_;
  const auto posted = [pressed](const std::string& route, const std::string& key) {
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    platform::log(platform::LogLevel::debug,
                  "Wayland: the key " + key + ", which has no symbol, followed the desktop's shortcut " +
                      std::to_string(after.count()) + " ms after it, through " + route);
  };
  // Once the key went out, the compositor has passed on what the user typed before it, the Alt's release
  // included where the user let go already.
  if (keystrokes_->desktopTookHotKey([this, posted, alt, pressed, hotKey](const std::string& key) {
        posted("KWin's fake input", key);
        if (alt)
          undoMenuBarKeyboardMode(pressed, hotKey, [keystrokes = keystrokes_.get()](platform::Job wentOut) {
            return keystrokes->tapAlt(std::move(wentOut));
          });
      }))
    return;
  if (!portalKeys_ || portalKeys_->state() != platform::PortalKeystrokeSender::State::started) return;
  if (const auto key = platform::xkbKeyWithoutSymbol(x11_.keymap())) {
    portalKeys_->send(
        {.keyName = *key, .modifiers = 0, .use = platform::Keystroke::Use::other},
        [this, posted, alt, pressed, hotKey, key = *key] {
          posted("the RemoteDesktop portal", key);
          if (!alt) return;
          undoMenuBarKeyboardMode(pressed, hotKey, [portal = portalKeys_.get()](platform::Job wentOut) {
            if (portal->state() != platform::PortalKeystrokeSender::State::started) return false;
            portal->send({.keyName = "LALT", .modifiers = 0, .use = platform::Keystroke::Use::other},
                         std::move(wentOut));
            return true;
          });
        });
  }
}

void WaylandSession::undoMenuBarKeyboardMode(std::chrono::steady_clock::time_point pressed, unsigned hotKey,
                                             std::function<bool(platform::Job posted)> tap) {
  using MenuBarFocus = platform::AtspiAccessibleText::MenuBarFocus;
  if (hotKey != hotKeys_) return;
  accessibleText_.readMenuBarFocus([this, hotKey, pressed, tap = std::move(tap)](MenuBarFocus focus) {
    if (hotKey != hotKeys_) {
      platform::log(platform::LogLevel::debug,
                    "Wayland: a later shortcut decides on the lone Alt, not this one's look at the menu bar");
      return;
    }
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    const std::string when = std::to_string(after.count()) + " ms after the desktop's shortcut";
    if (focus == MenuBarFocus::unknown) {
      platform::log(
          platform::LogLevel::info,
          "Wayland: no lone Alt after the desktop's shortcut: the accessibility bus names no focused "
          "application (" +
              when + ")");
    } else if (focus == MenuBarFocus::elsewhere) {
      platform::log(
          platform::LogLevel::info,
          "Wayland: no lone Alt after the desktop's shortcut: the focused application's menu bar did "
          "not take the keyboard (" +
              when + ")");
    } else if (hotKeyHeld_ && hotKeyHeld_()) {
      platform::log(
          platform::LogLevel::info,
          "Wayland: no lone Alt after the desktop's shortcut: its menu bar has the keyboard while the "
          "user still holds the shortcut (" +
              when + ")");
    } else {
      const std::string took =
          "Wayland: the focused application's menu bar took the keyboard after the "
          "desktop's shortcut; ";
      const bool sent = tap([took, pressed] {
        const auto after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
        platform::log(platform::LogLevel::info, took + "a lone Alt went out " +
                                                    std::to_string(after.count()) +
                                                    " ms after the desktop's shortcut");
      });
      if (!sent)
        platform::log(platform::LogLevel::info, took + "no way is left to send it a lone Alt (" + when + ")");
    }
  });
}

std::unique_ptr<WaylandSession::Popup> WaylandSession::popup(platform::QtPopupPanel& panel,
                                                             DesktopEventMonitors& monitors) {
  if (!wayland_) return nullptr;
  std::unique_ptr<Popup> popup(new Popup());
  popup->pointerLocator_ = platform::LayerShellPointerLocator::create(*wayland_);
  popup->input_ = WaylandPopupInput::create(*wayland_, panel, monitors);
  if (!swaySocket_.empty()) {
    // A cursor motion of nothing: sway looks again for the surface under the pointer, and enters the
    // overlay or the click catcher there.
    const auto lookAgain = [sway = swaySocket_] {
      platform::askSway(sway, kSwayRunCommand, "seat - cursor move 0 0", kSwayDeadline);
    };
    if (popup->pointerLocator_) popup->pointerLocator_->setLookAgain(lookAgain);
    if (popup->input_) popup->input_->setLookAgain(lookAgain);
  }
  if (popup->pointerLocator_ && popup->input_)
    popup->pointerLocator_->setKnownPointer([input = popup->input_.get()] { return input->pointer(); });
  return popup;
}

WaylandSession::Popup::~Popup() = default;

platform::PointerLocator* WaylandSession::Popup::pointerLocator() const {
  return pointerLocator_.get();
}

}  // namespace quorvelle
