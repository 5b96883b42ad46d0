#include "platform/linux/desktop/system/KdeEscapeShortcut.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QStringList>
#include <utility>

#include "platform/Log.h"

namespace platform {

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kComponent = QStringLiteral("com.quorvelle.app.popup");
const QString kAction = QStringLiteral("close-popup");

// kglobalaccel's flags: the shortcut is in use now (its key is matched), with exactly the keys given
// (not those stored for it before).
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;
constexpr int kQtKeyEscape = 0x01000000;

// One key sequence as kglobalaccel reads it: a structure of up to four combined Qt keys.
struct KeySequence {
  QList<int> keys;
};

QDBusArgument& operator<<(QDBusArgument& argument, const KeySequence& sequence) {
  argument.beginStructure();
  argument.beginArray(QMetaType::fromType<int>());
  for (int i = 0; i < 4; ++i) argument << (i < sequence.keys.size() ? sequence.keys[i] : 0);
  argument.endArray();
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KeySequence& sequence) {
  sequence.keys.clear();
  argument.beginStructure();
  argument.beginArray();
  while (!argument.atEnd()) {
    int key = 0;
    argument >> key;
    if (key != 0) sequence.keys.append(key);
  }
  argument.endArray();
  argument.endStructure();
  return argument;
}

QStringList actionId() {
  return {kComponent, kAction, QStringLiteral("Quorvelle"), QStringLiteral("Close the popup")};
}

// Unregistered, not only made inactive: nothing of the program's stays in the desktop's shortcut list.
QDBusMessage unregisterMessage() {
  auto message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("unregister"));
  message << kComponent << kAction;
  return message;
}

}  // namespace

}  // namespace platform

Q_DECLARE_METATYPE(platform::KeySequence)

namespace platform {

std::unique_ptr<KdeEscapeShortcut> KdeEscapeShortcut::create(std::function<void()> pressed) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) return nullptr;
  const QDBusReply<bool> running = bus.interface()->isServiceRegistered(kService);
  if (!running.isValid() || !running.value()) return nullptr;
  qDBusRegisterMetaType<KeySequence>();
  qDBusRegisterMetaType<QList<KeySequence>>();
  std::unique_ptr<KdeEscapeShortcut> shortcut(new KdeEscapeShortcut(bus, std::move(pressed)));
  // A run that ended while the popup showed left Escape taken.
  shortcut->taken_ = true;
  shortcut->letGo();
  log(LogLevel::debug,
      "Wayland: the desktop's shortcut service (kglobalaccel) takes Escape while the popup shows");
  return shortcut;
}

KdeEscapeShortcut::KdeEscapeShortcut(QDBusConnection bus, std::function<void()> pressed)
    : bus_(std::move(bus)), pressed_(std::move(pressed)) {
  bus_.connect(kService, QString(), kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
               SLOT(onPressed(QString, QString, qlonglong)));
}

KdeEscapeShortcut::~KdeEscapeShortcut() {
  // Waited for (briefly): the program may be ending, and the key must not stay taken after it.
  if (taken_) {
    taken_ = false;
    bus_.call(unregisterMessage(), QDBus::Block, 500);
  }
  bus_.disconnect(kService, QString(), kComponentInterface, QStringLiteral("globalShortcutPressed"), this,
                  SLOT(onPressed(QString, QString, qlonglong)));
}

void KdeEscapeShortcut::take() {
  if (taken_) return;
  taken_ = true;
  auto doRegister = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("doRegister"));
  doRegister << actionId();
  bus_.call(doRegister, QDBus::NoBlock);
  auto set = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("setShortcutKeys"));
  set << actionId() << QVariant::fromValue(QList<KeySequence>{KeySequence{{kQtKeyEscape}}})
      << static_cast<uint>(kSetPresent | kNoAutoloading);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(set), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QList<KeySequence>> reply = *call;
    if (reply.isError()) {
      log(LogLevel::warning, "Wayland: the desktop's shortcut service did not take Escape for the popup (" +
                                 reply.error().message().toStdString() +
                                 "): Escape reaches the focused window too");
    } else if (reply.value().isEmpty()) {
      log(LogLevel::warning,
          "Wayland: Escape is another shortcut of the desktop's: it does not close the popup");
    } else {
      log(LogLevel::debug, "Wayland: Escape is the popup's until it closes");
    }
  });
}

void KdeEscapeShortcut::letGo() {
  if (!taken_) return;
  taken_ = false;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(unregisterMessage()), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    if (call->isError()) {
      log(LogLevel::warning, "Wayland: the desktop's shortcut service did not give Escape back (" +
                                 call->error().message().toStdString() + ")");
    } else {
      log(LogLevel::debug, "Wayland: Escape reaches the applications again");
    }
  });
}

void KdeEscapeShortcut::onPressed(const QString& component, const QString& action, qlonglong) {
  if (component != kComponent || action != kAction || !taken_) return;
  log(LogLevel::debug, "Wayland: Escape, taken from the focused window, closes the popup");
  if (pressed_) pressed_();
}

}  // namespace platform
