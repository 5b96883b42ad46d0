#include "platform/linux/desktop/portal/PortalHotKeySystem.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>
#include <algorithm>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/linux/desktop/portal/PortalRequests.h"
#include "platform/linux/desktop/portal/PortalSession.h"
#include "platform/linux/desktop/portal/PortalShortcutReplies.h"

namespace {

const QString& kPortalService = platform::portal::PortalRequests::kService;
const QString& kPortalPath = platform::portal::PortalRequests::kPath;
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
// A connection of its own: the application id is given per connection, before its first portal call, and
// the program's shared connection may have made one already (Qt reads the portal's settings).
const QString kConnectionName = QStringLiteral("quorvelle-global-shortcuts");

// The portal's a(sa{sv}) shortcut list.
struct PortalShortcut {
  QString id;
  QVariantMap options;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.id << shortcut.options;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.options;
  argument.endStructure();
  return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace platform {

namespace {

std::vector<portal::ListedShortcut> listed(const QDBusArgument& argument) {
  QList<PortalShortcut> shortcuts;
  argument >> shortcuts;
  std::vector<portal::ListedShortcut> result;
  for (const auto& shortcut : shortcuts) {
    result.push_back(
        {shortcut.id.toStdString(),
         shortcut.options.value(QStringLiteral("trigger_description")).toString().toStdString()});
  }
  return result;
}

std::optional<std::vector<portal::ListedShortcut>> listedIn(const QVariantMap& results) {
  const auto found = results.find(QStringLiteral("shortcuts"));
  if (found == results.end() || !found->canConvert<QDBusArgument>()) return std::nullopt;
  return listed(found->value<QDBusArgument>());
}

std::map<std::string, std::string> triggersOf(const std::vector<portal::ListedShortcut>& shortcuts) {
  std::map<std::string, std::string> triggers;
  for (const auto& shortcut : shortcuts)
    triggers[shortcut.id] = portal::readableTrigger(shortcut.triggerDescription);
  return triggers;
}

std::string describe(const std::map<std::string, std::string>& triggers) {
  std::string text;
  for (const auto& [id, trigger] : triggers) {
    if (!text.empty()) text += ", ";
    text += id + " = " + (trigger.empty() ? std::string("no key") : trigger);
  }
  return text;
}

void logLine(LogLevel level, const std::string& text) {
  log(level, "Quorvelle: " + text);
}

}  // namespace

// The GlobalShortcuts conversation, on a portal session of its own (portal::PortalSession). Each step is
// an asynchronous call; a request's answer arrives as the Response signal on a handle made from the
// connection's name and a token of ours, which is subscribed to before the call is made.
class PortalHotKeySystem::Bus : public QObject {
  Q_OBJECT

 public:
  explicit Bus(PortalHotKeySystem& owner)
      : owner_(owner),
        session_({.connectionName = kConnectionName,
                  .busAddress = {},
                  .interface = kShortcutsInterface,
                  .appId = owner.appId_,
                  .logPrefix = "Quorvelle: ",
                  .portalLeft =
                      [this] {
                        if (session_.path().isEmpty()) return;
                        session_.forget();
                        owner_.setState(
                            State::boundNothing, {},
                            "the desktop's portal left the session bus; the program's own hot keys "
                            "are back");
                      },
                  .closed = {}}) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
  }

  void start() {
    if (!session_.connected()) {
      logLine(LogLevel::info, "no session bus; the desktop's shortcuts are not asked for");
      return;
    }
    auto& bus = session_.bus();
    bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusMessage)));
    bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                SLOT(onDeactivated(QDBusMessage)));
    bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                SLOT(onShortcutsChanged(QDBusMessage)));
    session_.open([this](std::uint32_t version) {
      if (version == 0) {
        logLine(LogLevel::info,
                "the desktop offers no shortcuts of its own (its portal has no GlobalShortcuts): the "
                "program's hot keys work in X11 applications; for Wayland-native ones, bind quorvelle "
                "--translate and --refine in the desktop's keyboard settings");
        return;
      }
      owner_.setState(State::binding, {},
                      "the session's portal has GlobalShortcuts version " + std::to_string(version) +
                          "; asking it for the program's shortcuts");
      createSession();
    });
  }

 private slots:
  void onActivated(const QDBusMessage& message) { shortcutEvent(message, HotKeySystem::kEventHotKeyPressed); }
  void onDeactivated(const QDBusMessage& message) {
    shortcutEvent(message, HotKeySystem::kEventHotKeyReleased);
  }

  void onShortcutsChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2 || !session_.isOurs(arguments.at(0))) return;
    const auto shortcuts = listed(arguments.at(1).value<QDBusArgument>());
    if (shortcuts.empty()) {
      owner_.setState(
          State::boundNothing, {},
          "the desktop no longer holds the program's shortcuts; the program's own hot keys are back");
      return;
    }
    owner_.setState(State::bound, triggersOf(shortcuts), "the desktop changed the program's shortcuts");
  }

 private:
  void request(const QString& method, QVariantList arguments, QVariantMap& options,
               portal::PortalRequests::Answer answer) {
    session_.requests().request(kShortcutsInterface, method, std::move(arguments), options,
                                std::move(answer));
  }

  void createSession() {
    session_.createSession(QStringLiteral("quorvelle"), [this](std::uint32_t response, bool made) {
      if (!made) {
        owner_.setState(State::boundNothing, {},
                        "the desktop did not take the program's shortcuts (its portal's answer: " +
                            std::to_string(response) +
                            "): the program's hot keys work in X11 applications; for Wayland-native ones, "
                            "bind quorvelle --translate and --refine in the desktop's keyboard settings");
        return;
      }
      listShortcuts();
    });
  }

  void listShortcuts() {
    QVariantMap options;
    request(QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_.path()))}, options,
            [this](std::uint32_t response, const QVariantMap& results) {
              const auto shortcuts = listedIn(results);
              if (response == 0 && shortcuts && coversAll(*shortcuts)) {
                owner_.setState(State::bound, triggersOf(*shortcuts),
                                "the desktop holds the program's shortcuts");
                return;
              }
              logLine(LogLevel::info, "the desktop holds " +
                                          std::to_string(shortcuts ? shortcuts->size() : 0) +
                                          " of the program's shortcuts (response " +
                                          std::to_string(response) + "); asking it to bind them");
              bindShortcuts();
            });
  }

  bool coversAll(const std::vector<portal::ListedShortcut>& shortcuts) const {
    const auto wanted = owner_.options_.shortcuts();
    return !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [&](const NamedShortcut& want) {
      return std::any_of(shortcuts.begin(), shortcuts.end(),
                         [&](const portal::ListedShortcut& have) { return have.id == want.id; });
    });
  }

  void bindShortcuts() {
    QList<PortalShortcut> shortcuts;
    for (const auto& wanted : owner_.options_.shortcuts()) {
      PortalShortcut shortcut{QString::fromStdString(wanted.id),
                              {{QStringLiteral("description"), QString::fromStdString(wanted.description)}}};
      if (wanted.preferredTrigger) {
        shortcut.options.insert(QStringLiteral("preferred_trigger"),
                                QString::fromStdString(*wanted.preferredTrigger));
      }
      shortcuts.append(shortcut);
    }
    QVariantMap options;
    request(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_.path())), QVariant::fromValue(shortcuts), QString()},
        options, [this](std::uint32_t response, const QVariantMap& results) {
          const auto shortcuts = listedIn(results);
          switch (portal::bindOutcome(response, shortcuts)) {
            case portal::BindOutcome::bound:
              owner_.setState(State::bound, triggersOf(*shortcuts),
                              "the desktop bound the program's shortcuts");
              return;
            case portal::BindOutcome::boundNothing:
              owner_.setState(
                  State::boundNothing, {},
                  "the desktop's portal answered and bound nothing; the program's own hot keys stay");
              return;
            case portal::BindOutcome::refused:
              owner_.setState(State::boundNothing, {},
                              "the desktop refused the program's shortcuts (response " +
                                  std::to_string(response) + "); the program's own hot keys stay");
              return;
            case portal::BindOutcome::failed:
              owner_.setState(State::boundNothing, {},
                              "the desktop's portal failed to bind (response " + std::to_string(response) +
                                  "); the program's own hot keys stay");
              return;
          }
        });
  }

  void shortcutEvent(const QDBusMessage& message, std::uint32_t kind) {
    const auto arguments = message.arguments();
    if (arguments.size() < 2 || !session_.isOurs(arguments.at(0))) return;
    owner_.deliver(arguments.at(1).toString().toStdString(), kind);
  }

  PortalHotKeySystem& owner_;
  portal::PortalSession session_;
};

PortalHotKeySystem::PortalHotKeySystem(HotKeySystem& fallback, Options options)
    : fallback_(fallback), options_(std::move(options)) {}

PortalHotKeySystem::~PortalHotKeySystem() = default;

void PortalHotKeySystem::start(std::string appId) {
  if (bus_) return;
  appId_ = std::move(appId);
  bus_ = std::make_unique<Bus>(*this);
  bus_->start();
}

std::optional<std::string> PortalHotKeySystem::boundTrigger(const std::string& name) const {
  if (state_ != State::bound) return std::nullopt;
  const auto found = triggers_.find(name);
  if (found == triggers_.end()) return std::nullopt;
  return found->second;
}

void PortalHotKeySystem::setState(State state, std::map<std::string, std::string> triggers,
                                  const std::string& why) {
  const State before = state_;
  state_ = state;
  triggers_ = std::move(triggers);
  // What the keys come to is said once; that the program is asking is a detail for the debug log.
  logLine(state == State::binding ? LogLevel::debug : LogLevel::info,
          why + (state == State::bound ? ": " + describe(triggers_) : std::string()));
  if (state == State::bound && before != State::bound) {
    // The desktop owns the keys now.
    for (auto& [ref, registration] : registrations_) {
      if (registration.fallback) fallback_.unregisterHotKey(*registration.fallback);
      registration.fallback.reset();
    }
  } else if (state != State::bound && before == State::bound) {
    for (auto& [ref, registration] : registrations_) {
      registration.fallback = fallback_.registerHotKey(registration.combination.first,
                                                       registration.combination.second, registration.id);
    }
  }
  NotificationCenter::defaultCenter().post(kDidChange);
}

void PortalHotKeySystem::deliver(const std::string& shortcutId, std::uint32_t eventKind) {
  if (eventKind == kEventHotKeyPressed) {
    logLine(LogLevel::info, "the desktop's shortcut \"" + shortcutId + "\" was pressed");
    if (pressedObserver_) pressedObserver_(boundTrigger(shortcutId));
  }
  if (state_ != State::bound || !options_.combinationOf) return;
  const auto combination = options_.combinationOf(shortcutId);
  if (!combination) return;
  const auto registration =
      std::find_if(registrations_.begin(), registrations_.end(),
                   [&](const auto& entry) { return entry.second.combination == *combination; });
  if (registration == registrations_.end()) return;  // paused, disabled or cleared: nothing to press
  const HotKeyEvent event{kEventClassKeyboard, eventKind, registration->second.id};
  const EventTypeFilter type{kEventClassKeyboard, eventKind};
  // Over a copy: a handler may install or remove handlers.
  const auto handlers = handlers_;
  for (const auto& [ref, installed] : handlers) {
    if (std::find(installed.types.begin(), installed.types.end(), type) == installed.types.end()) continue;
    if (installed.handler(event) == kNoErr) return;
  }
}

std::optional<HotKeySystem::HotKeyRef> PortalHotKeySystem::registerHotKey(std::uint32_t keyCode,
                                                                          std::uint32_t modifiers,
                                                                          HotKeyId id) {
  Registration registration{{keyCode, modifiers}, id, std::nullopt};
  if (state_ != State::bound) {
    registration.fallback = fallback_.registerHotKey(keyCode, modifiers, id);
    if (!registration.fallback) return std::nullopt;
  }
  const HotKeyRef ref = nextRef_++;
  registrations_.emplace(ref, registration);
  return ref;
}

void PortalHotKeySystem::unregisterHotKey(HotKeyRef ref) {
  const auto found = registrations_.find(ref);
  if (found == registrations_.end()) return;
  if (found->second.fallback) fallback_.unregisterHotKey(*found->second.fallback);
  registrations_.erase(found);
}

std::optional<HotKeySystem::HandlerRef> PortalHotKeySystem::installEventHandler(Handler handler) {
  const auto ref = fallback_.installEventHandler(handler);
  if (ref) handlers_[*ref] = {std::move(handler), {}};
  return ref;
}

void PortalHotKeySystem::addEventTypesToHandler(HandlerRef handler,
                                                const std::vector<EventTypeFilter>& types) {
  fallback_.addEventTypesToHandler(handler, types);
  const auto found = handlers_.find(handler);
  if (found == handlers_.end()) return;
  for (const auto& type : types) {
    if (std::find(found->second.types.begin(), found->second.types.end(), type) ==
        found->second.types.end()) {
      found->second.types.push_back(type);
    }
  }
}

void PortalHotKeySystem::removeEventTypesFromHandler(HandlerRef handler,
                                                     const std::vector<EventTypeFilter>& types) {
  fallback_.removeEventTypesFromHandler(handler, types);
  const auto found = handlers_.find(handler);
  if (found == handlers_.end()) return;
  auto& kept = found->second.types;
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const EventTypeFilter& type) {
                              return std::find(types.begin(), types.end(), type) != types.end();
                            }),
             kept.end());
}

}  // namespace platform

#include "PortalHotKeySystem.moc"
