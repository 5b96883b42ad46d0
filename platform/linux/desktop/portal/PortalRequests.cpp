#include "platform/linux/desktop/portal/PortalRequests.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QUuid>
#include <utility>

#include "platform/Log.h"
#include "platform/linux/desktop/portal/PortalShortcutReplies.h"

namespace platform::portal {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

const QString PortalRequests::kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalRequests::kPath = QStringLiteral("/org/freedesktop/portal/desktop");

PortalRequests::PortalRequests(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

PortalRequests::~PortalRequests() {
  for (const auto& [path, answer] : requests_) {
    bus_.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
  }
}

void PortalRequests::call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, then = std::move(then)] {
    watcher->deleteLater();
    then(watcher->reply());
  });
}

void PortalRequests::request(const QString& interface, const QString& method, QVariantList arguments,
                             QVariantMap options, Answer answer) {
  const QString token = newToken();
  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);
  const QString path =
      QString::fromStdString(requestPath(bus_.baseService().toStdString(), token.toStdString()));
  bus_.connect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
               SLOT(onResponse(QDBusMessage)));
  requests_[path] = std::move(answer);
  auto message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
  message.setArguments(arguments);
  call(message, [this, path, method](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return;
    const auto pending = requests_.find(path);
    if (pending == requests_.end()) return;
    auto failed = std::move(pending->second);
    requests_.erase(pending);
    bus_.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    log(LogLevel::warning,
        "Quorvelle: the portal's " + method.toStdString() + " failed: " + reply.errorMessage().toStdString());
    failed(3, {});
  });
}

void PortalRequests::property(const QString& interface, const QString& name,
                              std::function<void(const QVariant&)> then) {
  auto message = QDBusMessage::createMethodCall(kService, kPath, kPropertiesInterface, QStringLiteral("Get"));
  message << interface << name;
  call(message, [then = std::move(then)](const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      then(QVariant());
      return;
    }
    then(qdbus_cast<QDBusVariant>(reply.arguments().first()).variant());
  });
}

QString PortalRequests::pathOf(const QVariant& value) {
  return value.canConvert<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path() : value.toString();
}

QString PortalRequests::newToken() {
  return QStringLiteral("quorvelle") + QUuid::createUuid().toString(QUuid::Id128);
}

void PortalRequests::onResponse(const QDBusMessage& message) {
  const auto pending = requests_.find(message.path());
  if (pending == requests_.end() || message.arguments().size() < 2) return;
  auto answer = std::move(pending->second);
  requests_.erase(pending);
  bus_.disconnect(QString(), message.path(), kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(QDBusMessage)));
  answer(message.arguments().at(0).toUInt(), qdbus_cast<QVariantMap>(message.arguments().at(1)));
}

}  // namespace platform::portal
