// scripts/run.sh --xvfb as a new user meets it on a machine with desktop portals installed and no desktop
// session: no session bus, no runtime folder. The run gives the virtual display a bus of its own, whose
// daemon and the portals it starts write a lot; the terminal shows what the user needs (the display, the
// backend's engines, how to end the run) and names the log that gets the rest. The backend runs on the
// run's bus, so it can read the run's keyring. Ctrl+C in the terminal ends all of it and leaves the log.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "tests/support/Eventually.h"
#include "tests/support/qt/DesktopTools.h"

namespace {

using namespace quorvelle::test;

QString contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class RunScriptX11Test : public testing::Test {
 protected:
  void TearDown() override {
    // A run the test did not end: Ctrl+C, as a user would, then whatever is left.
    if (run_ && run_->state() != QProcess::NotRunning) {
      ::kill(-static_cast<pid_t>(run_->processId()), SIGINT);
      (void)waitUntil([&] { return run_->state() == QProcess::NotRunning; }, "the run ended");
    }
    stopChild(run_);
  }

  // What the terminal has shown so far: the run's standard output and error, in order.
  QString terminal() {
    if (run_) terminal_ += QString::fromUtf8(run_->readAll());
    return terminal_;
  }

  // The log the run named on the terminal, if it named one.
  QString namedLog() {
    static const QRegularExpression named(R"(write to (\S+\.log)$)", QRegularExpression::MultilineOption);
    return named.match(terminal()).captured(1);
  }

  QTemporaryDir dir_;
  std::unique_ptr<QProcess> run_;
  QString terminal_;
};

TEST_F(RunScriptX11Test, XvfbRunKeepsTheSessionBusChatterInItsLogAndTheBackendOnTheRunsBus) {
  ASSERT_TRUE(QFile::exists("/usr/libexec/xdg-desktop-portal"))
      << "xdg-desktop-portal is needed (scripts/setup.sh installs it)";
  ASSERT_TRUE(dir_.isValid());
  const QString temp = dir_.filePath("tmp");
  ASSERT_TRUE(QDir().mkpath(temp));

  // A new user with no desktop session; the run uses this build as it is.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "QUORVELLE_BACKEND_URL",
                           "QUORVELLE_BACKEND_SOCKET", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    env.remove(name);
  env.insert("HOME", dir_.filePath("home"));
  env.insert("TMPDIR", temp);
  env.insert("QUORVELLE_RUN_BUILD", QUORVELLE_BINARY_DIR);
  // A user who has been through the onboarding before: a try-out of a build on a virtual display still
  // leaves their autostart as it was (an entry naming this build would start it at their next login).
  const QString config = dir_.filePath("home/.config");
  ASSERT_TRUE(QDir().mkpath(config + "/quorvelle"));
  QFile settings(config + "/quorvelle/settings.json");
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(R"({"hasCompletedOnboarding":{"bool":true}})");
  settings.close();

  // In a process group of its own, which the test's Ctrl+C reaches as the terminal's would.
  run_ = std::make_unique<QProcess>();
  run_->setProcessEnvironment(env);
  run_->setProcessChannelMode(QProcess::MergedChannels);
  run_->setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  });
  run_->start("bash", {QStringLiteral(QUORVELLE_SOURCE_DIR "/scripts/run.sh"), "--xvfb"});

  // The program asks the run's bus for the desktop portal at start, which the bus's daemon reports.
  const QString activated = "Successfully activated service 'org.freedesktop.portal.Desktop'";
  ASSERT_TRUE(waitUntil(
      [&] {
        return terminal().contains(activated) ||
               (!namedLog().isEmpty() && contents(namedLog()).contains(activated)) ||
               run_->state() == QProcess::NotRunning;
      },
      "the run's bus started the desktop portal"))
      << terminal().toStdString();
  ASSERT_EQ(run_->state(), QProcess::Running) << terminal().toStdString();

  ::kill(-static_cast<pid_t>(run_->processId()), SIGINT);
  ASSERT_TRUE(waitUntil([&] { return run_->state() == QProcess::NotRunning; }, "Ctrl+C ended the run"));
  const QString shown = terminal();
  EXPECT_EQ(run_->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run_->exitCode(), 0) << shown.toStdString();

  EXPECT_FALSE(QFileInfo::exists(config + "/autostart")) << "the try-out switched on starting at login";

  // What the user needs.
  EXPECT_TRUE(shown.contains(QRegularExpression("virtual display :[0-9]+"))) << shown.toStdString();
  // No language has been chosen yet: none is named as if it had been, and refining is said to need a key
  // (or a model of the user's), not to have one.
  EXPECT_TRUE(shown.contains("run.sh: no target language chosen yet")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("Words into")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("run.sh: Definitions: WordNet")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("once your Gemini API key is entered")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Ctrl+C")) << shown.toStdString();
  // Not the bus's chatter, nor a backend that could not reach the run's keyring.
  for (const char* chatter :
       {"dbus-daemon", "Activating service", "xdg-desktop-portal", "RealtimeKit", "PipeWire",
        "GlobalShortcuts' at", "keyring could not be read", "Cannot autolaunch D-Bus",
        // The portal's details stay in the debug log; the keys are said in whole sentences.
        "does not register application ids", "hot keys are all\n", "made no session", "asking it for"})
    EXPECT_FALSE(shown.contains(chatter)) << chatter << " on the terminal:\n" << shown.toStdString();

  // The chatter is in the log the run named, which is all the run leaves.
  const QString log = namedLog();
  ASSERT_FALSE(log.isEmpty()) << shown.toStdString();
  EXPECT_TRUE(contents(log).contains("Activating service name='org.freedesktop.portal.Desktop'"))
      << contents(log).toStdString();
  EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QFileInfo(log).fileName()});
}

}  // namespace
