#include "platform/linux/desktop/portal/PortalSession.h"

#include <QDBusServiceWatcher>
#include <QVariantMap>
#include <utility>

#include "platform/Log.h"

namespace platform::portal {

namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kRegistryInterface = QStringLiteral("org.freedesktop.host.portal.Registry");

QDBusConnection connectionFor(const PortalSession::Options& options) {
  return options.busAddress.empty()
             ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, options.connectionName)
             : QDBusConnection::connectToBus(QString::fromStdString(options.busAddress),
                                             options.connectionName);
}

}  // namespace

PortalSession::PortalSession(Options options)
    : options_(std::move(options)), bus_(connectionFor(options_)), portal_(bus_) {}

PortalSession::~PortalSession() {
  QDBusConnection::disconnectFromBus(options_.connectionName);
}

void PortalSession::open(std::function<void(std::uint32_t version)> then) {
  auto* watcher = new QDBusServiceWatcher(PortalRequests::kService, bus_,
                                          QDBusServiceWatcher::WatchForUnregistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
    if (options_.portalLeft) options_.portalLeft();
  });
  if (options_.appId.empty()) {
    readVersion(std::move(then));
    return;
  }
  // Register first: the portal ties the id to the connection at its first call.
  auto message = QDBusMessage::createMethodCall(PortalRequests::kService, PortalRequests::kPath,
                                                kRegistryInterface, QStringLiteral("Register"));
  message << QString::fromStdString(options_.appId) << QVariantMap();
  portal_.call(message, [this, then = std::move(then)](const QDBusMessage& reply) mutable {
    if (reply.type() == QDBusMessage::ErrorMessage) {
      // A detail for the log: what it means for the keys is said once the shortcuts are asked for.
      log(LogLevel::debug, options_.logPrefix + "the portal does not register application ids (" +
                               reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString() +
                               "); it knows the program by its scope, or not at all");
    }
    readVersion(std::move(then));
  });
}

void PortalSession::readVersion(std::function<void(std::uint32_t version)> then) {
  portal_.property(options_.interface, QStringLiteral("version"),
                   [then = std::move(then)](const QVariant& version) { then(version.toUInt()); });
}

void PortalSession::createSession(const QString& token,
                                  std::function<void(std::uint32_t response, bool made)> then) {
  portal_.request(options_.interface, QStringLiteral("CreateSession"), {},
                  {{QStringLiteral("session_handle_token"), token}},
                  [this, then = std::move(then)](std::uint32_t response, const QVariantMap& results) {
                    const QString session = PortalRequests::pathOf(results.value("session_handle"));
                    if (response != 0 || session.isEmpty()) return then(response, false);
                    path_ = session;
                    if (options_.closed) {
                      bus_.connect(PortalRequests::kService, path_, kSessionInterface,
                                   QStringLiteral("Closed"), this, SLOT(onClosed(QDBusMessage)));
                    }
                    then(response, true);
                  });
}

bool PortalSession::isOurs(const QVariant& session) const {
  return !path_.isEmpty() && PortalRequests::pathOf(session) == path_;
}

void PortalSession::close() {
  if (path_.isEmpty()) return;
  bus_.call(QDBusMessage::createMethodCall(PortalRequests::kService, path_, kSessionInterface,
                                           QStringLiteral("Close")),
            QDBus::NoBlock);
  forget();
}

void PortalSession::forget() {
  if (options_.closed && !path_.isEmpty()) {
    bus_.disconnect(PortalRequests::kService, path_, kSessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onClosed(QDBusMessage)));
  }
  path_.clear();
}

void PortalSession::onClosed(const QDBusMessage& message) {
  if (message.path() != path_) return;
  forget();
  if (options_.closed) options_.closed();
}

}  // namespace platform::portal
