#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/desktop/portal/PortalRequests.h"

namespace platform::portal {

// The opening of a portal session (RemoteDesktop, GlobalShortcuts), on a D-Bus connection of its own: the
// portal ties an application id to the connection at its first call, and a session belongs to the
// connection that made it. open() registers the application id (org.freedesktop.host.portal.Registry)
// and reads the interface's version; createSession() makes the session and keeps its path. The owner is
// told when the portal leaves the bus and, where it asks, when the desktop closes the session.
//
// Main thread only. Destroying the object drops the connection, and with it the session: the portal
// closes a session whose connection leaves the bus.
class PortalSession : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The connection's name in this process; unique.
    QString connectionName;
    // The bus to talk on ("unix:path=..."); empty: the session bus.
    std::string busAddress;
    // The portal's interface ("org.freedesktop.portal.RemoteDesktop").
    QString interface;
    // Registered before the first portal call; empty: not registered (the portal knows the program by
    // its systemd scope, or not at all).
    std::string appId;
    // Put before the lines this object logs.
    std::string logPrefix;
    // The portal left the bus (its answers will not come).
    std::function<void()> portalLeft;
    // The desktop closed the session; empty: not followed.
    std::function<void()> closed;
  };

  explicit PortalSession(Options options);
  ~PortalSession() override;
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // False when the bus could not be reached: then nothing else is worth calling.
  bool connected() const { return bus_.isConnected(); }
  QDBusConnection& bus() { return bus_; }
  PortalRequests& requests() { return portal_; }

  // Watches for the portal leaving, registers the application id (when there is one; a portal that does
  // not know the registry is logged and passed by), then reads the interface's version: `then` gets it,
  // 0 when the portal lacks the interface.
  void open(std::function<void(std::uint32_t version)> then);

  // Calls CreateSession with the session handle token `token`. `then` gets the response and whether a
  // session was made (response 0 with a session handle); path() then names it.
  void createSession(const QString& token, std::function<void(std::uint32_t response, bool made)> then);

  // The session's object path; empty while there is none.
  const QString& path() const { return path_; }
  // True when `session` (an object path or a string, as signals carry it) names this session.
  bool isOurs(const QVariant& session) const;
  // Asks the portal to close the session (without waiting), and forgets it.
  void close();
  // Forgets the session without a word to the portal (it is gone already).
  void forget();

 private slots:
  void onClosed(const QDBusMessage& message);

 private:
  void readVersion(std::function<void(std::uint32_t version)> then);

  Options options_;
  QDBusConnection bus_;
  PortalRequests portal_;
  QString path_;
};

}  // namespace platform::portal
