// The program: a tray utility on an X11 desktop. Every backend is the real one; see README.md for what it
// needs.
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/Analytics.h"
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "app/BackendAddress.h"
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
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/Random.h"
#include "platform/linux/CompiledBundleInfo.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/FileUserDefaults.h"
#include "platform/linux/LibsecretSecretStore.h"
#include "platform/linux/MachineIdFileIdentity.h"
#include "platform/linux/SpawnRelauncher.h"
#include "platform/linux/ThreadSerialQueue.h"
#include "platform/linux/desktop/AtspiAccessibleText.h"
#include "platform/linux/desktop/DataControlPasteboard.h"
#include "platform/linux/desktop/LayerShellPointerLocator.h"
#include "platform/linux/desktop/LogindWorkspace.h"
#include "platform/linux/desktop/MessageBoxAlertPresenter.h"
#include "platform/linux/desktop/ModuleAudioPlayer.h"
#include "platform/linux/desktop/PackageManagerUpdater.h"
#include "platform/linux/desktop/PortalKeystrokeSender.h"
#include "platform/linux/desktop/QtAppShell.h"
#include "platform/linux/desktop/QtAppWindowHost.h"
#include "platform/linux/desktop/QtApplicationNotifications.h"
#include "platform/linux/desktop/QtKeyWindowScreen.h"
#include "platform/linux/desktop/QtMainExecutor.h"
#include "platform/linux/desktop/QtPopupPanel.h"
#include "platform/linux/desktop/QtScreens.h"
#include "platform/linux/desktop/QtSystemBeep.h"
#include "platform/linux/desktop/QtSystemInfo.h"
#include "platform/linux/desktop/SocketSingleInstance.h"
#include "platform/linux/desktop/WaylandActiveApplication.h"
#include "platform/linux/desktop/WaylandConnection.h"
#include "platform/linux/desktop/WaylandSessionAccessibility.h"
#include "platform/linux/desktop/WaylandSessionPasteboard.h"
#include "platform/linux/desktop/X11Accessibility.h"
#include "platform/linux/desktop/X11ClipboardPasteboard.h"
#include "platform/linux/desktop/X11Connection.h"
#include "program/AnalyticsThreads.h"
#include "program/CommandLine.h"
#include "program/DesktopEventMonitors.h"
#include "program/DesktopPopup.h"
#include "program/EnvironmentBundleInfo.h"
#include "program/LocalBackend.h"
#include "program/ProgramAnalytics.h"
#include "program/ProgramFiles.h"
#include "program/QuitSignals.h"
#include "program/SessionKeystrokes.h"
#include "program/StartupTrace.h"
#include "program/TestProbe.h"
#include "program/WaylandPopupInput.h"
#include "program/X11ShortcutServices.h"
#include "ui/OnboardingView.h"
#include "ui/SettingsView.h"
#include "ui/WindowServices.h"

namespace {

using namespace quorvelle;

// The backend's address: the one compiled in (the local backend, on its socket in the user's runtime
// folder), unless QUORVELLE_BACKEND_URL in the environment names another (for development and tests;
// user settings never carry it). `url` is empty when the local backend's socket has no place: every
// request then fails as a bad address, and the log says why.
struct Backend {
  std::string url;
  std::optional<std::string> localSocket;  // the compiled-in local backend's socket
};
Backend backend() {
  const char* override = std::getenv("QUORVELLE_BACKEND_URL");
  if (override != nullptr && *override != '\0') {
    platform::log(platform::LogLevel::warning,
                  std::string("Quorvelle: using the backend at ") + override + " (QUORVELLE_BACKEND_URL)");
    return {override, std::nullopt};
  }
  if (compiledBackendURL() != kLocalBackend) return {std::string(compiledBackendURL()), std::nullopt};
  const auto socket = localBackendSocket();
  if (!socket) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: the local backend cannot be reached: XDG_RUNTIME_DIR is not set, so its socket "
                  "has no place (set QUORVELLE_BACKEND_SOCKET to the socket quorvelle-backend listens on)");
    return {};
  }
  return {*resolvedBackendURL(kLocalBackend), socket};
}

// A shared_ptr to an object of main() that outlives every use made through it.
template <typename T>
std::shared_ptr<T> unowned(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

bool displayReachable() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

int explainMissingDisplay() {
  const char* display = std::getenv("DISPLAY");
  std::fprintf(stderr,
               "quorvelle: no X11 display (DISPLAY=%s). Quorvelle needs an X server with the XKB and XTEST "
               "extensions for its hot keys and for reading and replacing selections: Xorg, or the XWayland "
               "of a Wayland session. Without a desktop, run it under Xvfb: scripts/run.sh --xvfb\n",
               display ? display : "");
  return 1;
}

constexpr int kReplaceAttempts = 100;
constexpr std::chrono::milliseconds kReplacePollInterval{100};
constexpr int kClaimAttempts = 3;

// True when a relaunch started this copy, to take over from the copy that started it; forgets the mark
// so that a later relaunch of ours does not inherit it.
bool startedToReplaceAnotherCopy() {
  const char* replaces = std::getenv(platform::SpawnRelauncher::kReplacesVariable);
  const bool relaunched = replaces != nullptr && *replaces != '\0';
  ::unsetenv(platform::SpawnRelauncher::kReplacesVariable);
  return relaunched;
}

// --help, --version and a command line that is not valid are answered here, before anything starts.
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

platform::InstanceRequest requestOf(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::translate:
      return platform::InstanceRequest::translate;
    case CommandLine::Action::refine:
      return platform::InstanceRequest::refine;
    default:
      return platform::InstanceRequest::showSettings;
  }
}

// This copy becomes the running one (the lock is returned), or hands its request to the copy that runs
// and ends with `status`. Needs neither Qt nor the display, so that a desktop's shortcut running
// `quorvelle --translate` is done in a few milliseconds.
std::unique_ptr<platform::SocketSingleInstance> claimOrHandOver(
    const platform::SocketSingleInstance::Place& place, const CommandLine& line, int& status) {
  const bool replacing = startedToReplaceAnotherCopy();
  auto instance = std::make_unique<platform::SocketSingleInstance>(place);
  if (!instance->isFirst() && replacing) {
    // Started by a relaunch: the copy that started us ends once we run; take over from it.
    for (int attempt = 0; attempt < kReplaceAttempts && !instance->isFirst(); ++attempt) {
      std::this_thread::sleep_for(kReplacePollInterval);
      instance = std::make_unique<platform::SocketSingleInstance>(place);
    }
  }
  // Started at login while a copy runs (a session restored with it, or a second autostart entry): that
  // copy is the one wanted; nothing to show.
  if (!instance->isFirst() && instance->error().empty() && line.action == CommandLine::Action::login) {
    status = 0;
    return nullptr;
  }
  for (int attempt = 0; attempt < kClaimAttempts && !instance->isFirst() && instance->error().empty();
       ++attempt) {
    const auto request = requestOf(line);
    switch (platform::SocketSingleInstance::handOver(place, request,
                                                     platform::SocketSingleInstance::kHandOverTimeout)) {
      case platform::SocketSingleInstance::HandOver::delivered:
        // A desktop's shortcut runs the command without a terminal: only the plain start says so.
        if (request == platform::InstanceRequest::showSettings) {
          const char* display = std::getenv("DISPLAY");
          std::printf("quorvelle: already running on display %s; showing its settings window\n",
                      display ? display : "");
        }
        status = 0;
        return nullptr;
      case platform::SocketSingleInstance::HandOver::failed:
        std::fprintf(stderr,
                     "quorvelle: the running copy did not take the request (it may be busy or "
                     "ending); try again\n");
        status = 1;
        return nullptr;
      case platform::SocketSingleInstance::HandOver::noCopy:
        // It ended meanwhile: this copy starts instead.
        instance = std::make_unique<platform::SocketSingleInstance>(place);
        break;
    }
  }
  if (!instance->isFirst()) {
    std::fprintf(stderr, "quorvelle: %s\n",
                 instance->error().empty() ? "another copy keeps starting and ending; start quorvelle again"
                                           : instance->error().c_str());
    status = 1;
    return nullptr;
  }
  return instance;
}

// What decides whether the hot keys reach the program everywhere, and the commands to bind where not.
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

}  // namespace

int main(int argc, char** argv) {
  StartupTrace trace = StartupTrace::fromEnvironment();
  const CommandLine line = CommandLine::parse(argc, argv);
  if (const auto answered = answerWithoutStarting(line, argc > 0 ? argv[0] : nullptr)) return *answered;
  std::string noPlace;
  const auto place = platform::SocketSingleInstance::place(&noPlace);
  if (!place) {
    if (!std::getenv("DISPLAY")) return explainMissingDisplay();
    std::fprintf(stderr, "quorvelle: %s\n", noPlace.c_str());
    return 1;
  }
  // Before the hot keys and the tray icon: a later copy would get neither (the first holds the keys).
  int handedOver = 0;
  auto instance = claimOrHandOver(*place, line, handedOver);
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
  QApplication::setApplicationName(QStringLiteral("Quorvelle"));
  // The menu entry's name: a Wayland compositor's dock matches the windows (their app_id) to the entry by
  // it, as an X11 dock does by the entry's StartupWMClass (the class, "Quorvelle").
  QApplication::setDesktopFileName(QStringLiteral("com.quorvelle.app"));
  // A tray program: closing its last window does not end it; "Quit Quorvelle" does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(platform::QtAppShell::applicationIcon());
  trace.step("X11 connection");

  platform::QtMainExecutor executor;
  // Shared with the analytics client's life-cycle events, which remember the version and build in it.
  const auto standardDefaults = std::make_shared<platform::FileUserDefaults>();
  platform::FileUserDefaults& defaults = *standardDefaults;
  platform::QtSystemInfo system;
  platform::MachineIdFileIdentity machine;
  platform::CompiledBundleInfo compiledBundle;
  const EnvironmentBundleInfo bundle(compiledBundle);
  platform::LibsecretSecretStore secrets;

  trace.step("settings, identity, keyring");
  platform::MessageBoxAlertPresenter alerts;
  platform::QtSystemBeep beep;
  X11ShortcutServices shortcutServices(*x11, executor, defaults, &system, &quorvelleApp::shortcutMenu,
                                       &alerts, &beep);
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

  platform::X11Accessibility x11Accessibility(x11.get(), executor);
  platform::X11ClipboardPasteboard x11Pasteboard(*x11, executor);
  // A Wayland session: the program's own connection to the compositor, for what only the compositor gives
  // about Wayland-native applications.
  auto wayland = platform::WaylandConnection::open();
  // Their clipboard and primary selection, where the compositor shares them (data-control): the
  // pasteboard and the selection's reading go there for Wayland-native windows, to X11 for X windows.
  auto dataControl = wayland ? platform::DataControlPasteboard::create(*wayland) : nullptr;
  std::optional<platform::WaylandSessionPasteboard> sessionPasteboard;
  std::optional<platform::WaylandSessionAccessibility> sessionAccessibility;
  // Without data-control (mutter) the X11 backend reads what the compositor shares with X clients, and
  // keystrokes may still reach Wayland-native applications through the desktop's portal.
  if (wayland) sessionAccessibility.emplace(x11Accessibility, dataControl.get());
  // mutter, known by its gtk_shell1, is such a compositor: it shares them both with X clients.
  if (sessionAccessibility && !dataControl && wayland->offeredVersion("gtk_shell1") > 0)
    sessionAccessibility->setSelectionsSharedWithX11(true);
  if (dataControl) {
    sessionPasteboard.emplace(x11Pasteboard, *dataControl, x11Accessibility);
    platform::log(platform::LogLevel::info,
                  std::string("Wayland: Wayland-native applications' clipboard through data-control") +
                      (dataControl->hasPrimarySelection() ? ", their selections through the primary selection"
                                                          : "; the compositor shares no primary selection"));
  }
  platform::Pasteboard& pasteboard =
      sessionPasteboard ? static_cast<platform::Pasteboard&>(*sessionPasteboard) : x11Pasteboard;
  platform::Accessibility& accessibility =
      sessionAccessibility ? static_cast<platform::Accessibility&>(*sessionAccessibility) : x11Accessibility;
  // Keystrokes through the desktop's RemoteDesktop portal (GNOME, KDE Plasma 5.27), where the compositor
  // offers the program no keyboard of its own: the desktop asks the user's consent with the first one. When
  // it refuses, or cannot type, the user reads once what happened and what to do.
  struct PortalRoute final : platform::KeystrokeSender {
    platform::PortalKeystrokeSender* portal = nullptr;
    bool lastWasPaste = false;
    void send(const platform::Keystroke& keystroke, platform::Job posted) override {
      lastWasPaste = keystroke.keyName == "AB04";  // the V key position: the paste of a replacement
      portal->send(keystroke, std::move(posted));
    }
  } portalRoute;
  std::optional<platform::PortalKeystrokeSender> portalKeys;
  platform::SessionKeystrokeSender::Route portalKeysRoute;
  if (wayland) {
    platform::PortalKeystrokeSender::Options options;
    options.appId = compiledBundle.infoValue(platform::bundle_keys::identifier).value_or("com.quorvelle.app");
    options.troubled = [&executor, &alerts, &portalRoute](platform::PortalKeystrokeSender::Trouble trouble) {
      const auto use = portalRoute.lastWasPaste ? platform::PortalKeystrokeSender::Use::paste
                                                : platform::PortalKeystrokeSender::Use::copy;
      // Not from inside the portal's answer: the alert runs an event loop of its own.
      executor.post([&alerts, text = platform::PortalKeystrokeSender::notice(trouble, use)] {
        alerts.runModal(platform::Alert{text, "", {}, platform::Alert::Style::warning}, nullptr);
      });
    };
    portalKeys.emplace(executor, defaults, std::move(options));
    portalKeys->start();
    portalRoute.portal = &*portalKeys;
    portalKeysRoute = {"the desktop's RemoteDesktop portal", &portalRoute,
                       [&portalKeys] { return portalKeys->available(); }};
  }
  // Keystrokes into Wayland-native applications through what the compositor offers; XTest alone on Xorg.
  SessionKeystrokes sessionKeystrokes(
      *x11, executor, wayland.get(),
      [&x11Accessibility] { return x11Accessibility.reachesFocusedApplication(); }, portalKeysRoute,
      [&shortcutServices] { return shortcutServices.hotKeyHeld(); });
  platform::KeystrokeSender& keystrokes = sessionKeystrokes.sender();
  // Which Wayland-native application has the focus, where the compositor tells (wlroots): its copy and
  // paste keys (a terminal's own), and whether any keystroke may go to it at all.
  const auto activeApplication = wayland ? platform::WaylandActiveApplication::create(*wayland) : nullptr;
  // Wayland-native applications' text, through the desktop's accessibility bus (its calls on a thread of
  // its own).
  platform::AtspiAccessibleText accessibleText(executor, ProgramFiles::ofThisProcess().accessibilityHelper());
  if (sessionAccessibility) {
    sessionAccessibility->setKeystrokeReach(
        [&sessionKeystrokes] { return sessionKeystrokes.reachesWaylandApplications(); });
    // Where the compositor keeps its list to itself (KWin, mutter), the accessibility bus's active
    // application as the capture's read found it (an application not on the bus stays unknown).
    using Focused = platform::WaylandSessionAccessibility::FocusedApplication;
    sessionAccessibility->setFocusedApplication(
        [&activeApplication, &accessibleText]() -> std::optional<Focused> {
          if (activeApplication) {
            // The bus may tell too that it is a terminal, one that shows its selection there.
            const auto onTheBus = accessibleText.focusedApplication();
            if (auto id = activeApplication->appId())
              return Focused{std::move(*id), onTheBus && onTheBus->terminal};
            return std::nullopt;
          }
          if (auto onTheBus = accessibleText.focusedApplication())
            return Focused{std::move(onTheBus->name), onTheBus->terminal};
          return std::nullopt;
        });
  }
  SelectionCapture selection(accessibility, pasteboard, keystrokes, executor, &accessibleText);

  platform::QtAppShell shell;
  platform::SpawnRelauncher relauncher;
  const ProgramFiles files = ProgramFiles::ofThisProcess();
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
  windowServices.loginItem = &loginItem;

  // Built with the settings' own default, which refine must recognise so that it never sends it.
  const Backend backendAddress = backend();
  // Started here when nothing answers on the local backend's socket yet; ends with the program, after
  // everything that sends it requests.
  std::unique_ptr<LocalBackend> localBackend;
  std::filesystem::path localExecutable;
  if (backendAddress.localSocket) {
    localExecutable = LocalBackend::findExecutable(files.folder());
    localBackend = LocalBackend::ensureRunning(localExecutable, *backendAddress.localSocket);
  }
  // Requests to the local backend start it again when it has ended.
  std::optional<LocalBackendTransport> localTransport;
  if (localBackend) localTransport.emplace(http, *localBackend);
  platform::HttpClient& backendHttp =
      localTransport ? static_cast<platform::HttpClient&>(*localTransport) : http;
  // A backend shared over TCP asks for a token (never logged, never stored by the program).
  const char* token = std::getenv("QUORVELLE_BACKEND_TOKEN");
  LookupClient lookup(backendHttp, executor, geminiKey, backendAddress.url,
                      AppSettings::defaultRefinePrompt(), LookupClient::kRequestTimeout,
                      token != nullptr ? token : "",
                      unreachableBackendText(backendAddress.url, backendAddress.localSocket.has_value(),
                                             localExecutable.string()));
  windowServices.refineWithoutKey = [&lookup](platform::CancelToken cancel, std::function<void(bool)> done) {
    lookup.refineWorksWithoutKey(std::move(cancel), std::move(done));
  };
  platform::QtPopupPanel popupPanel;
  DesktopEventMonitors monitors(x11.get(), nullptr);
  // The popup in a Wayland session: X knows the pointer only while it is over an X window, and sees no
  // press that goes to a Wayland-native application. Where the compositor has layer-shell, the popup is
  // placed where the compositor says the pointer is, and a press outside it closes it.
  const auto pointerLocator = wayland ? platform::LayerShellPointerLocator::create(*wayland) : nullptr;
  const auto popupInput = wayland ? WaylandPopupInput::create(*wayland, popupPanel, monitors) : nullptr;
  if (pointerLocator && popupInput)
    pointerLocator->setKnownPointer([&popupInput] { return popupInput->pointer(); });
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
            x11.get());
        if (wayland) popup->controller().placeForWaylandSession(pointerLocator.get());
        return popup;
      },
      [&lookup](platform::CancelToken cancel, std::function<void(bool)> done) {
        lookup.refineWorksWithoutKey(std::move(cancel), std::move(done));
      },
  });
  instance->listen([weak = std::weak_ptr<AppDelegate>(delegate)](platform::InstanceRequest request) {
    auto d = weak.lock();
    if (!d) return;
    if (request == platform::InstanceRequest::showSettings) return d->showSettings();
    d->showPopupForSelection(request == platform::InstanceRequest::refine ? PopupMode::refine
                                                                          : PopupMode::translate);
  });
  trace.step("delegate and popup");
  delegate->setLoginItem(&loginItem);
  quorvelleApp app(shell, delegate);
  app.launch(line.action == CommandLine::Action::login);
  // The desktop's hot keys, where the session's portal binds them: asked once the handlers are in place,
  // under the application id that names the program's desktop entry.
  shortcutServices.startDesktopShortcuts(
      compiledBundle.infoValue(platform::bundle_keys::identifier).value_or("com.quorvelle.app"));
  applicationNotifications.finishedLaunching();
  trace.step("tray and hot keys up");
  // Started by `quorvelle --translate` or `--refine` with no copy running: that request comes first.
  if (line.action == CommandLine::Action::translate || line.action == CommandLine::Action::refine) {
    executor.post([weak = std::weak_ptr<AppDelegate>(delegate), line] {
      if (auto d = weak.lock())
        d->showPopupForSelection(line.action == CommandLine::Action::refine ? PopupMode::refine
                                                                            : PopupMode::translate);
    });
  }
  if (trace.enabled()) {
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
  // Only for the desktop tests, which ask it where the windows' parts are.
  const auto probe = TestProbe::fromEnvironment();
  const int status = QApplication::exec();
  instance->stopListening();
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
