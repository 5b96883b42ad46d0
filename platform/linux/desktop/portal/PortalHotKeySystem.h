#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/DesktopShortcuts.h"
#include "platform/HotKeySystem.h"

namespace platform {

// Hot keys from the desktop, through the GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)
// where the session's portal has it, in front of the program's own hot-key backend (the X11 one).
//
// start() asks the session bus, without waiting on the main thread: the program makes itself known under
// its application id (org.freedesktop.host.portal.Registry.Register, which xdg-desktop-portal 1.21 and
// later want from a program outside a sandbox; older portals take the id from the program's systemd
// scope), reads the portal's GlobalShortcuts version, creates a session, lists the shortcuts the desktop
// already holds for the program, and only when those lack one of the program's shortcuts binds them
// (BindShortcuts), so that a desktop that asks the user's consent asks once and not at every start. Each
// shortcut goes with its description and the user's recorded combination as preferred trigger; the
// desktop may bind another key (a key the user chose there before wins): boundTrigger() tells which.
//
// Until the desktop has bound, and for good when it binds nothing or there is no such portal, every call
// goes to the fallback backend unchanged. Once it has bound, the fallback's grabs are let go (the desktop
// owns the keys: a grab of the old combination would fire as well) and registrations stay here only; an
// Activated signal of a shortcut is delivered as a press of the hot key registered for that name's
// combination (Deactivated as its release), through the handlers installed here, so that everything the
// shortcuts package does with a press (pausing while a recorder records, disabled names) applies. When the
// portal leaves the bus, the fallback grabs again.
//
// State changes are logged and posted as DesktopShortcuts::kDidChange. Needs a QCoreApplication; main
// thread only; the fallback must outlive this object.
class PortalHotKeySystem final : public HotKeySystem, public DesktopShortcuts {
 public:
  // One of the program's named shortcuts, as the desktop is asked to bind it.
  struct NamedShortcut {
    std::string id;
    std::string description;
    // The portal's shortcut-string form ("ALT+t"); nothing: the desktop chooses (or leaves it unbound).
    std::optional<std::string> preferredTrigger;
  };
  using Combination = std::pair<std::uint32_t, std::uint32_t>;  // Carbon key code and modifiers

  struct Options {
    // The shortcuts to hold, asked when the session is made.
    std::function<std::vector<NamedShortcut>()> shortcuts;
    // The combination the named shortcut's hot key is registered with now; nothing when it has none.
    std::function<std::optional<Combination>(const std::string& id)> combinationOf;
  };

  PortalHotKeySystem(HotKeySystem& fallback, Options options);
  ~PortalHotKeySystem() override;
  PortalHotKeySystem(const PortalHotKeySystem&) = delete;
  PortalHotKeySystem& operator=(const PortalHotKeySystem&) = delete;

  // Asks the session bus (see above) under the application id `appId` (the name of the program's desktop
  // entry); returns at once. Without a session bus the state stays unavailable. Once only.
  void start(std::string appId);

  // Called when the desktop reports one of the program's shortcuts pressed (the portal's Activated), before
  // the press is delivered, whether or not a hot key takes it: the desktop has taken the shortcut's key from
  // the focused application, which saw the shortcut's modifiers go down with no key after them. It is told
  // the shortcut's trigger as the desktop bound it ("Alt+T"), where known.
  using PressedObserver = std::function<void(const std::optional<std::string>& trigger)>;
  void setPressedObserver(PressedObserver observer) { pressedObserver_ = std::move(observer); }

  State state() const override { return state_; }
  std::optional<std::string> boundTrigger(const std::string& name) const override;

  std::optional<HotKeyRef> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                          HotKeyId id) override;
  void unregisterHotKey(HotKeyRef ref) override;
  std::optional<HandlerRef> installEventHandler(Handler handler) override;
  void addEventTypesToHandler(HandlerRef handler, const std::vector<EventTypeFilter>& types) override;
  void removeEventTypesFromHandler(HandlerRef handler, const std::vector<EventTypeFilter>& types) override;

 private:
  class Bus;
  friend class Bus;

  struct Registration {
    Combination combination;
    HotKeyId id;
    std::optional<HotKeyRef> fallback;
  };
  struct InstalledHandler {
    Handler handler;
    std::vector<EventTypeFilter> types;
  };

  void setState(State state, std::map<std::string, std::string> triggers, const std::string& why);
  void deliver(const std::string& shortcutId, std::uint32_t eventKind);

  HotKeySystem& fallback_;
  const Options options_;
  std::string appId_;
  State state_ = State::unavailable;
  std::map<std::string, std::string> triggers_;  // shortcut id -> readable trigger, while bound
  std::map<HotKeyRef, Registration> registrations_;
  HotKeyRef nextRef_ = 1;
  std::map<HandlerRef, InstalledHandler> handlers_;  // under the fallback's handler refs
  PressedObserver pressedObserver_;
  std::unique_ptr<Bus> bus_;
};

}  // namespace platform
