// Keys for the mutter session test, through mutter's own remote-desktop D-Bus API (what the RemoteDesktop
// portal's GNOME backend uses; headless mutter has no other keyboard).
// Usage: mutter-keys   then lines of STEPs on standard input, each +CODE (press) or -CODE (release) of an
// evdev code; each line is answered "ok" once mutter has taken it. A line starting "batch " sends its steps
// at once, without waiting for mutter between them (a hand faster than the desktop). One remote-desktop
// session serves them all, so that the keyboard it adds stays.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
  QDBusInterface desktop(service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service,
                         QDBusConnection::sessionBus());
  const QDBusReply<QDBusObjectPath> path = desktop.call(QStringLiteral("CreateSession"));
  if (!path.isValid()) {
    std::fprintf(stderr, "mutter-keys: %s\n", qPrintable(path.error().message()));
    return 2;
  }
  QDBusInterface session(service, path.value().path(), service + QStringLiteral(".Session"),
                         QDBusConnection::sessionBus());
  const QDBusMessage started = session.call(QStringLiteral("Start"));
  if (started.type() == QDBusMessage::ErrorMessage) {
    std::fprintf(stderr, "mutter-keys: %s\n", qPrintable(started.errorMessage()));
    return 3;
  }
  char line[1024];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    QList<QByteArray> steps = QByteArray(line).simplified().split(' ');
    const bool batch = !steps.isEmpty() && steps.front() == "batch";
    if (batch) steps.pop_front();
    QList<QDBusPendingCall> calls;
    for (const QByteArray& step : steps) {
      if (step.size() < 2) continue;
      calls.push_back(session.asyncCall(QStringLiteral("NotifyKeyboardKeycode"),
                                        static_cast<uint>(step.mid(1).toUInt()), step[0] == '+'));
      if (!batch) calls.back().waitForFinished();
    }
    for (QDBusPendingCall& call : calls) {
      call.waitForFinished();
      if (call.isError()) {
        std::fprintf(stderr, "mutter-keys: %s\n", qPrintable(call.error().message()));
        return 4;
      }
    }
    std::printf("ok\n");
    std::fflush(stdout);
  }
  session.call(QStringLiteral("Stop"));
  return 0;
}
