// scripts/run.sh --xvfb runs the program on a session bus of its own (scripts/with-session-bus.sh), where an
// application the user opens may have the bus start a desktop document portal, which keeps a FUSE mount
// in the run's runtime folder while it runs. After a normal Quit the run ends what its bus started, leaves
// no folder behind and exits 0.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <filesystem>
#include <memory>

#include "app/AppSettings.h"
#include "platform/linux/FileUserDefaults.h"
#include "program/TestProbe.h"
#include "tests/program/ProgramProbe.h"
#include "tests/support/Eventually.h"
#include "tests/support/qt/DesktopTools.h"

namespace {

using namespace quorvelle::test;

constexpr const char* kDocumentPortal = "/usr/libexec/xdg-document-portal";

QString contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

// True while process `pid` runs (a process that has ended but is not reaped yet does not).
bool runs(const QString& pid) {
  const QString stat = contents("/proc/" + pid + "/stat");
  return !stat.isEmpty() && stat.section(") ", 1, 1).left(1) != "Z";
}

// The mount points the kernel lists under `folder`.
QStringList mountsUnder(const QString& folder) {
  QStringList found;
  for (const QString& line : contents("/proc/self/mounts").split('\n')) {
    const QString point = line.section(' ', 1, 1).replace("\\040", " ");
    if (point.startsWith(folder + "/")) found << point;
  }
  return found;
}

class SessionBusX11Test : public testing::Test {
 protected:
  void TearDown() override {
    // A run that did not end by itself: its program quits as on a signal from the desktop, and the run
    // ends what its bus started (ending the script instead would leave those behind).
    if (program_.isEmpty()) program_ = contents(dir_.filePath("program"));
    if (run_ && run_->state() != QProcess::NotRunning && !program_.isEmpty()) {
      ::kill(static_cast<pid_t>(program_.toInt()), SIGTERM);
      (void)waitUntil([&] { return run_->state() == QProcess::NotRunning; }, "the run ended");
    }
    stopChild(run_);
    stopChild(tray_);
    stopChild(windowManager_);
    stopChild(backend_);
  }

  std::unique_ptr<QProcess> windowManager_;
  std::unique_ptr<QProcess> tray_;
  std::unique_ptr<QProcess> backend_;
  // Where the run's throw-away folders go (its TMPDIR), and its files; kept until the run has ended.
  QTemporaryDir dir_;
  std::unique_ptr<QProcess> run_;
  QString program_;    // the program's process id, once it runs
  QString runOutput_;  // what the run wrote to its standard error
};

TEST_F(SessionBusX11Test, AQuitAfterTheBusStartedADocumentPortalEndsItAndLeavesNoFolder) {
  ASSERT_TRUE(QFile::exists(kDocumentPortal))
      << "xdg-desktop-portal is needed (scripts/setup.sh installs it)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0)
    GTEST_SKIP() << "no usable /dev/fuse here: the portal cannot mount";
  ASSERT_NO_FATAL_FAILURE(startWindowManager(windowManager_));
  ASSERT_NO_FATAL_FAILURE(startTray(tray_));
  backend_ = startChild(QStringLiteral(QUORVELLE_BINARY_DIR "/tools/dev-backend"), {"--port", "0"});
  ASSERT_TRUE(waitUntil([&] { return backend_->canReadLine(); }, "the development backend listens"));
  const QString backendURL = QString::fromUtf8(backend_->readLine()).trimmed().section(' ', -1);

  // The run's throw-away folders go where TMPDIR says: here, to see what is left of them.
  ASSERT_TRUE(dir_.isValid());
  const QString temp = dir_.filePath("tmp");
  ASSERT_TRUE(QDir().mkpath(temp));
  const QString home = dir_.filePath("home");
  const QString config = dir_.filePath("config");
  {
    platform::FileUserDefaults defaults(std::filesystem::path(config.toStdString()) / "quorvelle" /
                                        "settings.json");
    defaults.set(quorvelle::AppSettings::kHasCompletedOnboarding, true);
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A display without a desktop session, as run.sh --xvfb finds it.
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.remove("XDG_RUNTIME_DIR");
  env.insert("TMPDIR", temp);
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", config);
  env.insert("QUORVELLE_BACKEND_URL", backendURL);
  env.insert("QT_QPA_PLATFORM", "xcb");
  const QString probe = dir_.filePath("probe");
  env.insert(quorvelle::TestProbe::kVariable, probe);

  // An application opened on the run's bus asks for the document portal, which the bus starts; then the
  // program runs in the same process (its id written first).
  const QString mountFile = dir_.filePath("mount"), portalFile = dir_.filePath("portal"),
                programFile = dir_.filePath("program");
  const QString application =
      QString(R"(
    dbus-send --session --print-reply --dest=org.freedesktop.portal.Documents \
      /org/freedesktop/portal/documents org.freedesktop.portal.Documents.GetMountPoint > '%1' || exit 3
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.portal.Documents |
      sed -n 's/^ *uint32 //p' > '%2'
    echo $$ > '%3'
    exec '%4')")
          .arg(mountFile, portalFile, programFile, QStringLiteral(QUORVELLE_BINARY_DIR "/program/quorvelle"));
  run_ = startChild(QStringLiteral(QUORVELLE_SOURCE_DIR "/scripts/with-session-bus.sh"),
                    {"bash", "-c", application}, env);
  QObject::connect(run_.get(), &QProcess::readyReadStandardError,
                   [this] { runOutput_ += QString::fromUtf8(run_->readAllStandardError()); });

  ASSERT_TRUE(
      waitUntil([&] { return !contents(programFile).isEmpty() || run_->state() == QProcess::NotRunning; },
                "the program started after the portal"))
      << runOutput_.toStdString();
  const QString portal = contents(portalFile);
  ASSERT_FALSE(portal.isEmpty()) << contents(mountFile).toStdString() << runOutput_.toStdString();
  ASSERT_EQ(mountsUnder(temp).size(), 1) << "the portal's mount " << contents(mountFile).toStdString();

  // The tray icon, once the program is up; then its menu's Quit.
  program_ = contents(programFile);
  const auto windows = [&] {
    const auto out = runTool("xdotool", {"search", "--onlyvisible", "--pid", program_});
    return out ? out->split('\n', Qt::SkipEmptyParts) : QStringList();
  };
  ASSERT_TRUE(waitUntil([&] { return windows().size() == 1; }, "the program's tray icon shows"))
      << runOutput_.toStdString();
  ASSERT_NO_FATAL_FAILURE(openTrayMenu(windows().front(), windows));
  ASSERT_NO_FATAL_FAILURE(clickMenuItem(probe, "Quit Quorvelle"));

  ASSERT_TRUE(waitUntil([&] { return run_->state() == QProcess::NotRunning; }, "the run ended"))
      << runOutput_.toStdString();
  runOutput_ += QString::fromUtf8(run_->readAllStandardError());
  EXPECT_EQ(run_->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run_->exitCode(), 0) << runOutput_.toStdString();
  EXPECT_TRUE(mountsUnder(temp).isEmpty()) << mountsUnder(temp).join(' ').toStdString();
  const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << "left behind in " << temp.toStdString() << ": "
                              << left.join(' ').toStdString() << "\n"
                              << runOutput_.toStdString();
  EXPECT_FALSE(runs(portal)) << "the document portal still runs";
}

}  // namespace
