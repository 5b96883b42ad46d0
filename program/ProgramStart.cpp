#include "program/ProgramStart.h"

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "platform/linux/desktop/qt/QtAppShell.h"
#include "program/ProgramFiles.h"

namespace quorvelle {

std::optional<int> answerWithoutStarting(const CommandLine& line, const char* program) {
  switch (line.action) {
    case CommandLine::Action::help:
      std::fputs(
          CommandLine::usage(program ? std::filesystem::path(program).filename().string() : "").c_str(),
          stdout);
      return 0;
    case CommandLine::Action::version:
      std::fputs(CommandLine::version().c_str(), stdout);
      return 0;
    case CommandLine::Action::error:
      std::fprintf(stderr, "quorvelle: %s\nTry 'quorvelle --help' for what it takes.\n", line.error.c_str());
      return CommandLine::kUsageError;
    default:
      return std::nullopt;
  }
}

bool displayReachable(std::chrono::milliseconds notice) {
  // The connection waits for the server's first answer, without a time limit: on a thread of its own, so
  // that a server which never answers does not keep the program waiting without a word. Joined before
  // main() goes on (no thread may run before the quit signals are blocked).
  std::promise<bool> answered;
  auto answer = answered.get_future();
  std::thread connecting([&answered] {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    answered.set_value(reachable);
  });
  if (answer.wait_for(notice) == std::future_status::timeout) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr,
                 "quorvelle: the X server of display %s took the connection and has not answered for %lld s "
                 "(on a Wayland desktop, its XWayland may not have finished starting); waiting for it\n",
                 display ? display : "", static_cast<long long>(notice.count() / 1000));
  }
  const bool reachable = answer.get();
  connecting.join();
  return reachable;
}

int explainMissingDisplay() {
  const char* display = std::getenv("DISPLAY");
  // A build names its clone's script; an installed copy, what Debian has.
  const auto source = ProgramFiles::ofThisProcess().sourceFolder();
  const std::string withoutDesktop =
      source ? "run it under Xvfb: " + (*source / "scripts/run.sh").string() + " --xvfb"
             : "run it on a virtual X server: xvfb-run -a quorvelle (package xvfb)";
  std::fprintf(stderr,
               "quorvelle: no X11 display (DISPLAY=%s). Quorvelle needs an X server with the XKB and XTEST "
               "extensions for its hot keys and for reading and replacing selections: Xorg, or the XWayland "
               "of a Wayland session. Without a desktop, %s\n",
               display ? display : "", withoutDesktop.c_str());
  return 1;
}

HotKeyReach::Session hotKeyReachSession() {
  HotKeyReach::Session session;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  session.wayland = wayland != nullptr && *wayland != '\0';
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  session.desktop = desktop ? desktop : "";
  // "quorvelle" when that is this program (installed), else the path of this one (a build).
  std::error_code error;
  const auto self = std::filesystem::canonical("/proc/self/exe", error);
  const QString onPath = QStandardPaths::findExecutable(QStringLiteral("quorvelle"));
  if (!error) {
    std::error_code other;
    const bool installed =
        !onPath.isEmpty() && std::filesystem::canonical(onPath.toStdString(), other) == self && !other;
    session.program = installed ? "quorvelle" : self.string();
  }
  return session;
}

void nameTheApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvelle"));
  // The menu entry's name: a Wayland compositor's dock matches the windows (their app_id) to the entry by
  // it, as an X11 dock does by the entry's StartupWMClass (the class, "Quorvelle").
  QApplication::setDesktopFileName(QStringLiteral("com.quorvelle.app"));
  // A tray program: closing its last window does not end it; "Quit Quorvelle" does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(platform::QtAppShell::applicationIcon());
}

void traceUntilFirstWait(StartupTrace& trace, QApplication& application) {
  if (!trace.enabled()) return;
  // The popup builds its view and warms its panel from a timer of its own started at the first wait;
  // this one starts after it, with the same time-out, so it runs after that work.
  QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &application,
      [&trace, &application] {
        trace.step("event loop waiting");
        auto* after = new QTimer(&application);
        after->setSingleShot(true);
        QObject::connect(after, &QTimer::timeout, after, [&trace, after] {
          trace.step("popup view built, panel warmed");
          after->deleteLater();
        });
        after->start(0);
      },
      Qt::SingleShotConnection);
}

}  // namespace quorvelle
