// The program: a tray utility whose windows, hot keys and selections are X11's, on Xorg or under the
// XWayland of a Wayland session, where WaylandSession adds what only the compositor gives about
// Wayland-native applications. main() answers --help and --version, becomes the one running copy (or hands
// its request to that copy), wires the real backends, and asks the local backend for every lookup,
// starting it when nothing answers on its socket. See README.md for what it needs.

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/Analytics.h"
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "app/DeviceIdentity.h"
#include "app/DiziZozAnalyticsClient.h"
#include "app/GeminiKeyManager.h"
#include "app/HotKeyReach.h"
#include "app/Keychain.h"
#include "app/LoginItem.h"
#include "app/LookupClient.h"
#include "app/SelectionCapture.h"
#include "app/quorvelleApp.h"
#include "platform/DesktopShortcuts.h"
#include "platform/NotificationCenter.h"
#include "platform/Random.h"
#include "platform/linux/CompiledBundleInfo.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/FileUserDefaults.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/MachineIdFileIdentity.h"
#include "platform/linux/SpawnRelauncher.h"
#include "platform/linux/ThreadSerialQueue.h"
#include "platform/linux/desktop/atspi/AtspiAccessibleText.h"
#include "platform/linux/desktop/audio/ModuleAudioPlayer.h"
#include "platform/linux/desktop/qt/MessageBoxAlertPresenter.h"
#include "platform/linux/desktop/qt/QtAppShell.h"
#include "platform/linux/desktop/qt/QtAppWindowHost.h"
#include "platform/linux/desktop/qt/QtApplicationNotifications.h"
#include "platform/linux/desktop/qt/QtKeyWindowScreen.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"
#include "platform/linux/desktop/qt/QtPopupPanel.h"
#include "platform/linux/desktop/qt/QtScreens.h"
#include "platform/linux/desktop/qt/QtSystemBeep.h"
#include "platform/linux/desktop/qt/QtSystemInfo.h"
#include "platform/linux/desktop/system/LogindWorkspace.h"
#include "platform/linux/desktop/system/PackageManagerUpdater.h"
#include "platform/linux/desktop/system/SocketSingleInstance.h"
#include "platform/linux/desktop/x11/X11Accessibility.h"
#include "platform/linux/desktop/x11/X11ClipboardPasteboard.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "program/AnalyticsThreads.h"
#include "program/BackendLookup.h"
#include "program/CommandLine.h"
#include "program/DesktopEventMonitors.h"
#include "program/DesktopPopup.h"
#include "program/EnvironmentBundleInfo.h"
#include "program/InstanceHandOver.h"
#include "program/ProgramAnalytics.h"
#include "program/ProgramFiles.h"
#include "program/ProgramStart.h"
#include "program/QuitSignals.h"
#include "program/StartAtLogin.h"
#include "program/StartupTrace.h"
#include "program/TestProbe.h"
#include "program/WaylandPopupInput.h"
#include "program/WaylandSession.h"
#include "program/X11ShortcutServices.h"
#include "ui/OnboardingView.h"
#include "ui/SettingsView.h"
#include "ui/WindowServices.h"

using namespace quorvelle;

// What main() made before the program's services, which outlives them.
struct Started {
  QApplication& application;
  platform::X11Connection& x11;
  const CommandLine& line;
  platform::SocketSingleInstance& instance;
  StartupTrace& trace;
};

// The program's services, made in the order in which they need one another (and so ended in the reverse
// order), the application launched on them, and the event loop, until the user quits.
int runProgram(const Started& started) {
  QApplication& application = started.application;
  platform::X11Connection& x11 = started.x11;
  const CommandLine& line = started.line;
  platform::SocketSingleInstance& instance = started.instance;
  StartupTrace& trace = started.trace;
  platform::QtMainExecutor executor;
  // Shared with the analytics client's life-cycle events, which remember the version and build in it.
  const auto standardDefaults = std::make_shared<platform::FileUserDefaults>();
  platform::FileUserDefaults& defaults = *standardDefaults;
  platform::QtSystemInfo system;
  platform::MachineIdFileIdentity machine;
  platform::CompiledBundleInfo compiledBundle;
  const EnvironmentBundleInfo bundle(compiledBundle);
  // The name of the program's desktop entry, by which the desktop's portals know it.
  const std::string appId =
      compiledBundle.infoValue(platform::bundle_keys::identifier).value_or("com.quorvelle.app");
  platform::LibsecretSecretStore secrets;

  trace.step("settings, identity, keyring");
  platform::MessageBoxAlertPresenter alerts;
  platform::QtSystemBeep beep;
  X11ShortcutServices shortcutServices(x11, executor, defaults, &system, &quorvelleApp::shortcutMenu, &alerts,
                                       &beep);
  trace.step("hot-key services");

  AppSettings settings(defaults, system);
  DeviceIdentity device(machine, defaults, platform::SystemRandom::shared());
  platform::NotificationCenter& notifications = platform::NotificationCenter::defaultCenter();
  // The application and window changes the analytics client and the settings window follow.
  platform::QtApplicationNotifications applicationNotifications(notifications);

  platform::CurlHttpClient http;
  // Declared after the transport, so that they end first: a job still running on one of them at quit (a
  // flags answer, which sends the request it had parked) finishes while the transport is still there.
  // The transport's last completions, of the requests it cancels as it ends, then find the threads ended
  // and are dropped.
  AnalyticsThreads analyticsThreads;
  // The record goes in before anything asks for the shared analytics client.
  installProgramAnalytics({.http = http,
                           .threads = analyticsThreads,
                           .mainExecutor = unowned(executor),
                           .notificationCenter = unowned(notifications),
                           .keyWindowScreen = std::make_shared<platform::QtKeyWindowScreen>()},
                          standardDefaults);
  DiziZozAnalyticsClient analyticsClient(analyticsBundleInfo(bundle));
  Analytics analytics(analyticsClient, bundle, device);
  // Keyring calls may block for seconds; they run here, never on the UI thread. Declared after the store
  // and the executor, so that it ends (waiting for the call it runs) before they do.
  platform::ThreadSerialQueue keyringWorker("keyring");
  Keychain keychain(secrets, keyringWorker, executor);
  GeminiKeyManager geminiKey(keychain);

  platform::X11Accessibility x11Accessibility(&x11, executor);
  platform::X11ClipboardPasteboard x11Pasteboard(x11, executor);
  // Wayland-native applications' text, through the desktop's accessibility bus (its calls on a thread of
  // its own).
  const ProgramFiles files = ProgramFiles::ofThisProcess();
  platform::AtspiAccessibleText accessibleText(executor, files.accessibilityHelper());
  // In a Wayland session, what only the compositor gives about Wayland-native applications.
  WaylandSession session({.x11 = x11,
                          .executor = executor,
                          .defaults = defaults,
                          .alerts = alerts,
                          .x11Accessibility = x11Accessibility,
                          .x11Pasteboard = x11Pasteboard,
                          .accessibleText = accessibleText,
                          .appId = appId,
                          .hotKeyHeld = [&shortcutServices] { return shortcutServices.hotKeyHeld(); }});
  platform::Pasteboard& pasteboard = session.pasteboard();
  platform::Accessibility& accessibility = session.accessibility();
  platform::KeystrokeSender& keystrokes = session.keystrokes();
  // The desktop hands the focused application the Alt of the user's Alt+T and keeps the T for its shortcut.
  shortcutServices.setDesktopPressedObserver(
      [&session](const std::optional<std::string>& trigger) { session.desktopTookHotKey(trigger); });
  SelectionCapture selection(accessibility, pasteboard, keystrokes, executor, &accessibleText);

  platform::QtAppShell shell;
  platform::SpawnRelauncher relauncher;
  // Asking dpkg which package holds the program takes a moment: on a thread of its own, done long before
  // anyone clicks "Check for Updates…".
  platform::PackageManagerUpdater updater(
      alerts, std::async(std::launch::async, [files] { return files.updateOrigin(); }).share());
  platform::LogindWorkspace workspace;
  platform::QtAppWindowHost windows;
  platform::QtScreens screens;
  // Fed by the desktop's shortcut service, where the session has one that binds.
  HotKeyReach hotKeyReach(hotKeyReachSession());
  // Once the desktop holds the shortcuts, its keys reach the program whatever has the focus; while it
  // binds nothing (or has no such service), the commands are what the user binds instead.
  const auto desktopShortcutsObservation = platform::NotificationCenter::defaultCenter().addObserver(
      platform::DesktopShortcuts::kDidChange, [&](const platform::Notification&) {
        hotKeyReach.setDesktopBoundShortcuts(shortcutServices.desktopShortcuts().state() ==
                                             platform::DesktopShortcuts::State::bound);
      });
  WindowServices windowServices{settings,      geminiKey, accessibility, workspace,
                                notifications, executor,  &hotKeyReach};
  // The user's autostart entry, written by the settings' check box and once onboarding has finished.
  LoginItem loginItem = LoginItem::forThisUser();
  loginItem.setSwitchesOnByItself(switchesOnStartAtLoginByItself(files, displayScreenNames()));
  windowServices.loginItem = &loginItem;

  BackendLookup backendLookup(http, executor, geminiKey, files.folder(),
                              {.target = settings.targetLanguage(), .accent = settings.accent()});
  LookupClient& lookup = backendLookup.client();
  windowServices.refineWithoutKey = backendLookup.refineWithoutKey();
  platform::QtPopupPanel popupPanel;
  DesktopEventMonitors monitors(&x11, nullptr);
  const auto waylandPopup = session.popup(popupPanel, monitors);
  platform::ModuleAudioPlayer audio(files.audioModule());
  // Said once, on a turn of its own: the first pronunciation after an upgrade while the program ran.
  audio.setOnOtherVersion([&executor, &alerts](const std::string& text) {
    executor.post([&alerts, text] {
      alerts.runModal(platform::Alert{"Restart Quorvelle", text, {}, platform::Alert::Style::warning},
                      nullptr);
    });
  });

  trace.step("selection, windows, transport, audio");

  auto delegate = AppDelegate::create({
      shell,
      updater,
      workspace,
      windows,
      screens,
      beep,
      notifications,
      settings,
      analytics,
      selection,
      keychain,
      HotkeyRegistry::globalShortcuts(),
      [&](std::function<void()> onFinish) -> QWidget* {
        return new OnboardingView(
            {windowServices, analytics, selection, relauncher, shell, HotkeyRegistry::globalShortcuts()},
            std::move(onFinish));
      },
      [&]() -> QWidget* {
        auto* view = new SettingsView(windowServices);
        // Without a tray the menu's Quit is nowhere, and the window is all the user has of the program.
        if (!shell.hasStatusIcon()) view->setQuitAction([&shell] { shell.terminate(); });
        return view;
      },
      [&] {
        auto popup = std::make_unique<DesktopPopup>(
            popupPanel,
            PopupController::Services{executor, notifications, lookup, popupPanel, screens, monitors, audio,
                                      settings, pasteboard, selection},
            &x11);
        if (waylandPopup) popup->controller().placeForWaylandSession(waylandPopup->pointerLocator());
        popup->controller().setAnswerStamp(backendLookup.answerStamp(geminiKey));
        return popup;
      },
      backendLookup.refineWithoutKey(),
  });
  listenToLaterCopies(instance, delegate);
  trace.step("delegate and popup");
  delegate->setLoginItem(&loginItem);
  quorvelleApp app(shell, delegate);
  app.launch(line.action == CommandLine::Action::login);
  // The desktop's hot keys, where the session's portal binds them: asked once the handlers are in place,
  // under the application id that names the program's desktop entry.
  shortcutServices.startDesktopShortcuts(appId);
  applicationNotifications.finishedLaunching();
  trace.step("tray and hot keys up");
  postStartingRequest(executor, delegate, line);
  traceUntilFirstWait(trace, application);
  // Only for the desktop tests, which ask it where the windows' parts are.
  const auto probe = TestProbe::fromEnvironment();
  if (probe && waylandPopup && waylandPopup->input()) {
    probe->addState(QStringLiteral("catcher"), [input = waylandPopup->input()] {
      const auto pointer = input->pointer();
      return QJsonObject{
          {"covering", input->covering()},
          {"outputs", input->coveredOutputs()},
          {"pointer", pointer ? QJsonValue(QJsonArray{pointer->first, pointer->second}) : QJsonValue()}};
    });
  }
  const int status = QApplication::exec();
  instance.stopListening();
  shortcutServices.setDesktopPressedObserver({});
  // Before the threads, the transport and the executors end; from here on the client sends nothing, and
  // what has not been uploaded stays on disk for the next run.
  analyticsClient.close();
  // Settings reach their file a moment after each change: what the last moments changed is written now,
  // also when a quit signal ended the event loop.
  defaults.flush();
  // The application and its delegate are destroyed first (declared last), before the services they use;
  // the shortcut services let go of the package's hot keys before the executor and defaults end; the
  // analytics threads end, and then the transport's end cancels a hanging upload.
  return status;
}

int main(int argc, char** argv) {
  StartupTrace trace = StartupTrace::fromEnvironment();
  const CommandLine line = CommandLine::parse(argc, argv);
  if (const auto answered = answerWithoutStarting(line, argc > 0 ? argv[0] : nullptr)) return *answered;
  // Before the hot keys and the tray icon: a later copy would get neither (the first holds the keys).
  int handedOver = 0;
  auto instance = claimOrHandOver(line, handedOver);
  if (!instance) return handedOver;
  trace.step("single instance");
  // Before Qt, which would abort without a word of what the program needs.
  if (!displayReachable()) return explainMissingDisplay();
  // Before any thread starts.
  QuitSignals quitSignals;
  trace.step("X display reachable");

  // The program's windows are X windows, in a Wayland session too (under XWayland): its hot keys,
  // selections and popup placement are X11's.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication application(argc, argv);
  quitSignals.listen();
  trace.step("QApplication");
  // Opened after the application: its events are read by the application's event loop, which a
  // connection made earlier never hears of (the hot keys would be grabbed and never fire).
  auto x11 = platform::X11Connection::open();
  if (!x11) return explainMissingDisplay();
  nameTheApplication();
  trace.step("X11 connection");
  return runProgram({application, *x11, line, *instance, trace});
}
