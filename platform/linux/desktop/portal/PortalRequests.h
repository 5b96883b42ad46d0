#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <functional>
#include <map>

namespace platform::portal {

// How this program talks to the desktop's portal (org.freedesktop.portal.Desktop) over one connection:
// plain method calls with their replies, and the portal's requests, whose answer comes later as the
// Response signal of a Request object. The Request's handle is made from the connection's unique name and
// a token of ours, and is subscribed to before the call goes out, so that no answer can be missed.
//
// Main thread only (the thread of the connection's Qt objects). Owns neither the connection nor anything
// the callbacks hold; destroying it drops the answers still awaited (their callbacks never run).
class PortalRequests : public QObject {
  Q_OBJECT

 public:
  // `response`: 0 success, 1 cancelled by the user, 2 ended otherwise; 3 when the call itself failed (then
  // the results are empty).
  using Answer = std::function<void(std::uint32_t response, const QVariantMap& results)>;

  static const QString kService;  // org.freedesktop.portal.Desktop
  static const QString kPath;     // /org/freedesktop/portal/desktop

  explicit PortalRequests(QDBusConnection bus, QObject* parent = nullptr);
  ~PortalRequests() override;

  QDBusConnection& bus() { return bus_; }

  // Sends `message` and runs `then` with its reply (an error reply when it failed).
  void call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);

  // Calls `method` of the portal's `interface` with `arguments` followed by `options`, to which a fresh
  // "handle_token" is added; `answer` gets the Request's Response. When the call itself fails it is
  // logged and `answer` gets response 3.
  void request(const QString& interface, const QString& method, QVariantList arguments, QVariantMap options,
               Answer answer);

  // The portal's property `name` of `interface` (the `version` of a portal, say); `then` gets an invalid
  // QVariant when the portal or the interface is not there.
  void property(const QString& interface, const QString& name, std::function<void(const QVariant&)> then);

  // The object path a result holds ("session_handle" is an object path in some portals, a string in others).
  static QString pathOf(const QVariant& value);

  // A token for a handle (a request's or a session's): unique, and valid in an object path.
  static QString newToken();

 private slots:
  void onResponse(const QDBusMessage& message);

 private:
  QDBusConnection bus_;
  std::map<QString, Answer> requests_;  // by the Request's object path
};

}  // namespace platform::portal
