#include "platform/linux/desktop/portal/PortalKeystrokeSender.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUuid>
#include <QVariantMap>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/linux/desktop/portal/PortalRequests.h"
#include "platform/linux/desktop/portal/PortalSession.h"

namespace platform {

namespace {

const QString kRemoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

// The portal's device types (a bit mask) and what Start answers.
constexpr std::uint32_t kKeyboard = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// The version of the portal from which SelectDevices takes persist_mode and restore_token.
constexpr std::uint32_t kPersistVersion = 2;

void logLine(LogLevel level, const std::string& text) {
  log(level, "PortalKeystrokeSender: " + text);
}

// The evdev key codes that xkbcommon's "evdev" rules name, whatever the user's layout: the key names of a
// keymap come from its keycodes section alone.
struct EvdevKeymap {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  EvdevKeymap() {
    context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (context == nullptr) return;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  ~EvdevKeymap() {
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
  }
  EvdevKeymap(const EvdevKeymap&) = delete;
  EvdevKeymap& operator=(const EvdevKeymap&) = delete;
};

}  // namespace

// The RemoteDesktop conversation, on a session of its own (portal::PortalSession).
class PortalKeystrokeSender::Bus {
 public:
  explicit Bus(PortalKeystrokeSender& owner)
      : owner_(owner),
        session_({.connectionName = QStringLiteral("quorvelle-remote-desktop-") +
                                    QUuid::createUuid().toString(QUuid::Id128),
                  .busAddress = owner.options_.busAddress,
                  .interface = kRemoteDesktopInterface,
                  .appId = owner.options_.appId,
                  .logPrefix = "PortalKeystrokeSender: ",
                  .portalLeft =
                      [this] {
                        // Its answers will not come: the next keystroke asks the portal that takes its place.
                        if (owner_.state_ != State::starting && owner_.state_ != State::started) return;
                        session_.forget();
                        owner_.setState(State::available,
                                        "the desktop's portal left the session bus; its session is gone");
                      },
                  .closed =
                      [this] {
                        owner_.setState(State::available,
                                        "the desktop closed the session; the next keystroke makes a new one");
                      }}) {}

  void probe() {
    if (!session_.connected()) {
      owner_.setState(State::unavailable, "no session bus; no keystrokes through the desktop's portal");
      return;
    }
    session_.open([this](std::uint32_t version) {
      version_ = version;
      if (version_ == 0) {
        owner_.setState(State::unavailable, "the session's portal has no RemoteDesktop");
        return;
      }
      session_.requests().property(
          kRemoteDesktopInterface, QStringLiteral("AvailableDeviceTypes"), [this](const QVariant& types) {
            if ((types.toUInt() & kKeyboard) == 0) {
              owner_.setState(State::unavailable, "the session's RemoteDesktop portal (version " +
                                                      std::to_string(version_) + ") offers no keyboard");
              return;
            }
            owner_.setState(State::available, "the session's RemoteDesktop portal (version " +
                                                  std::to_string(version_) + ") offers a keyboard");
          });
    });
  }

  void startSession() {
    session_.createSession(portal::PortalRequests::newToken(), [this](std::uint32_t response, bool made) {
      if (!made) {
        failed(response, "CreateSession");
        return;
      }
      selectDevices();
    });
  }

  // Sends one key event; `done` runs with whether the portal took it.
  void key(int code, bool down, std::function<void(bool)> done) {
    auto message =
        QDBusMessage::createMethodCall(portal::PortalRequests::kService, portal::PortalRequests::kPath,
                                       kRemoteDesktopInterface, QStringLiteral("NotifyKeyboardKeycode"));
    message << QVariant::fromValue(QDBusObjectPath(session_.path())) << QVariantMap() << code
            << static_cast<uint>(down ? 1 : 0);
    session_.requests().call(message, [done = std::move(done)](const QDBusMessage& reply) {
      if (reply.type() == QDBusMessage::ErrorMessage) {
        logLine(LogLevel::warning, "NotifyKeyboardKeycode failed: " + reply.errorMessage().toStdString());
      }
      done(reply.type() != QDBusMessage::ErrorMessage);
    });
  }

 private:
  void selectDevices() {
    QVariantMap options{{QStringLiteral("types"), static_cast<uint>(kKeyboard)}};
    if (version_ >= kPersistVersion) {
      options.insert(QStringLiteral("persist_mode"), static_cast<uint>(kPersistUntilRevoked));
      const auto token = owner_.defaults_.stringForKey(kRestoreTokenKey);
      if (token && !token->empty())
        options.insert(QStringLiteral("restore_token"), QString::fromStdString(*token));
    }
    session_.requests().request(kRemoteDesktopInterface, QStringLiteral("SelectDevices"),
                                {QVariant::fromValue(QDBusObjectPath(session_.path()))}, options,
                                [this](std::uint32_t response, const QVariantMap&) {
                                  if (response != 0) {
                                    failed(response, "SelectDevices");
                                    return;
                                  }
                                  startDevices();
                                });
  }

  void startDevices() {
    logLine(LogLevel::info, "starting the desktop's remote-desktop session (it may ask the user)");
    session_.requests().request(
        kRemoteDesktopInterface, QStringLiteral("Start"),
        {QVariant::fromValue(QDBusObjectPath(session_.path())), QString()}, {},
        [this](std::uint32_t response, const QVariantMap& results) {
          if (response != 0) {
            failed(response, "Start");
            return;
          }
          const QString token = results.value(QStringLiteral("restore_token")).toString();
          if (token.isEmpty()) {
            owner_.defaults_.remove(kRestoreTokenKey);
          } else {
            owner_.defaults_.set(kRestoreTokenKey, token.toStdString());
          }
          owner_.defaults_.synchronize();
          if ((results.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
            session_.close();
            owner_.setState(State::refused, "the desktop started the session without a keyboard");
            return;
          }
          owner_.setState(State::started,
                          std::string("the desktop lets the program type") +
                              (token.isEmpty() ? "; it gave no restore token"
                                               : "; its restore token is kept for the next start"));
        });
  }

  // Response 1 is the user's refusal and 2 the desktop's (it ended the request): kept for the run, so that
  // the user is not asked at every keystroke. 3 is a call that failed (the portal went away, say): what
  // waits is dropped, and the next keystroke asks again, which shows no dialog when it fails again.
  void failed(std::uint32_t response, const char* step) {
    session_.close();
    const std::string why = std::string("the portal's ") + step + " answered " + std::to_string(response);
    if (response == 1 || response == 2) {
      owner_.setState(State::refused, why + " (refused); keystrokes are dropped until the program restarts");
      return;
    }
    owner_.dropAll(Trouble::unavailable, why);
    owner_.setState(State::available, why + "; the next keystroke asks again");
  }

  PortalKeystrokeSender& owner_;
  portal::PortalSession session_;
  std::uint32_t version_ = 0;
};

PortalKeystrokeSender::PortalKeystrokeSender(MainExecutor& executor, UserDefaults& defaults, Options options)
    : executor_(executor), defaults_(defaults), options_(std::move(options)) {}

PortalKeystrokeSender::~PortalKeystrokeSender() {
  timeout_.cancel();
  pacing_.cancel();
}

void PortalKeystrokeSender::start(std::function<void()> known) {
  if (known) known_.push_back(std::move(known));
  if (bus_) {
    if (state_ != State::unknown) {
      auto waiting = std::move(known_);
      known_.clear();
      for (auto& call : waiting) call();
    }
    return;
  }
  bus_ = std::make_unique<Bus>(*this);
  bus_->probe();
}

bool PortalKeystrokeSender::available() const {
  return state_ == State::available || state_ == State::starting || state_ == State::started;
}

void PortalKeystrokeSender::send(const Keystroke& keystroke, Job posted) {
  queue_.push_back({keystroke, std::move(posted)});
  advance();
}

void PortalKeystrokeSender::advance() {
  if (queue_.empty()) return;
  switch (state_) {
    case State::unknown:
      armTimeout();
      start();
      return;
    case State::available:
      armTimeout();
      state_ = State::starting;
      bus_->startSession();
      return;
    case State::starting:
      armTimeout();
      return;
    case State::started:
      timeout_.cancel();
      timeoutArmed_ = false;
      if (!typing_) typeNext();
      return;
    case State::refused:
      dropAll(Trouble::refused, "the desktop refused the keyboard");
      return;
    case State::unavailable:
      dropAll(Trouble::unavailable, "the desktop's portal cannot type");
      return;
  }
}

void PortalKeystrokeSender::setState(State state, const std::string& why) {
  const State before = state_;
  state_ = state;
  logLine(state == State::refused || state == State::unavailable ? LogLevel::warning : LogLevel::info, why);
  if (before == State::unknown && state != State::unknown) {
    auto waiting = std::move(known_);
    known_.clear();
    for (auto& call : waiting) call();
  }
  advance();
}

void PortalKeystrokeSender::armTimeout() {
  if (timeoutArmed_) return;
  timeoutArmed_ = true;
  timeout_ = executor_.postAfter(options_.startTimeout, [this] {
    timeoutArmed_ = false;
    if (state_ == State::started) return;
    dropAll(std::nullopt, "the session did not start in time (the desktop's dialog is still open?)");
  });
}

void PortalKeystrokeSender::dropAll(std::optional<Trouble> trouble, const std::string& why) {
  timeout_.cancel();
  timeoutArmed_ = false;
  if (queue_.empty()) return;
  logLine(LogLevel::warning, std::to_string(queue_.size()) + " keystroke(s) dropped: " + why);
  auto dropped = std::move(queue_);
  queue_.clear();
  if (trouble) {
    trouble_ = trouble;
    if (!troubleSaid_ && options_.troubled) {
      troubleSaid_ = true;
      options_.troubled(*trouble, dropped.front().keystroke.use);
    }
  }
  for (auto& pending : dropped) {
    if (pending.posted) pending.posted();
  }
}

void PortalKeystrokeSender::typeNext() {
  while (!queue_.empty() && state_ == State::started) {
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    // Plain ints rather than optionals copied around: GCC 12 at -O2 takes those for uninitialised.
    const auto found = evdevKeycode(next.keystroke.keyName);
    bool typeable = found.has_value();
    const int key = found.value_or(0);
    std::vector<int> modifiers;
    for (const auto& [bit, name] : Keystroke::kModifierKeys) {
      if ((next.keystroke.modifiers & bit) == 0) continue;
      const auto code = evdevKeycode(name);
      typeable = typeable && code.has_value();
      modifiers.push_back(code.value_or(0));
    }
    if (!typeable) {
      logLine(LogLevel::warning, "no key " + next.keystroke.keyName + "; keystroke dropped");
      if (next.posted) next.posted();
      continue;
    }
    auto events = std::make_shared<KeyEvents>();
    for (const int code : modifiers) events->push_back({code, true});
    events->push_back({key, true});
    events->push_back({key, false});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) events->push_back({*it, false});
    typing_ = true;
    typeEvent(events, 0, std::make_shared<Job>(std::move(next.posted)));
    return;
  }
}

void PortalKeystrokeSender::typeEvent(std::shared_ptr<KeyEvents> events, std::size_t index,
                                      std::shared_ptr<Job> posted) {
  const auto [code, down] = events->at(index);
  bus_->key(code, down, [this, events, index, posted](bool) {
    // A failed event goes on: the releases still matter, and the session's end is told by Closed.
    if (index + 1 < events->size()) {
      pacing_ = executor_.postAfter(options_.pace,
                                    [this, events, index, posted] { typeEvent(events, index + 1, posted); });
      return;
    }
    typing_ = false;
    if (*posted) (*posted)();
    advance();
  });
}

std::string PortalKeystrokeSender::notice(Trouble trouble, Use use) {
  const std::string what = trouble == Trouble::refused
                               ? "The desktop refused Quorvelle permission to type into other applications"
                               : "This desktop does not let Quorvelle type into other applications";
  const std::string again = trouble == Trouble::refused ? " Restart Quorvelle to be asked again." : "";
  switch (use) {
    case Use::paste:
      return what + ", so the refined text is on the clipboard: paste it with Ctrl+V.";
    case Use::copy:
      return what + ", so it cannot copy the text selected there." + again;
    case Use::other:
      break;
  }
  return what + "." + again;
}

std::optional<int> PortalKeystrokeSender::evdevKeycode(std::string_view keyName) {
  static const EvdevKeymap evdev;
  if (evdev.keymap == nullptr) return std::nullopt;
  const std::string name(keyName);
  const xkb_keycode_t code = xkb_keymap_key_by_name(evdev.keymap, name.c_str());
  if (code == XKB_KEYCODE_INVALID || code < 8) return std::nullopt;
  return static_cast<int>(code) - 8;
}

}  // namespace platform
