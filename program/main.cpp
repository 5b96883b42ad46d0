// The program: a tray utility whose windows, hot keys and selections are X11's, on Xorg or under the
// XWayland of a Wayland session, where WaylandSession adds what only the compositor gives about
// Wayland-native applications. main() answers --help and --version, becomes the one running copy (or hands
// its request to that copy), wires the real backends, and asks the local backend for every lookup,
// starting it when nothing answers on its socket. See README.md for what it needs.
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStandardPaths>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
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
#include "platform/linux/UnixSocketHttpClient.h"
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
#include "program/CommandLine.h"
#include "program/DesktopEventMonitors.h"
#include "program/DesktopPopup.h"
#include "program/EnvironmentBundleInfo.h"
#include "program/LocalBackend.h"
#include "program/ProgramAnalytics.h"
#include "program/ProgramFiles.h"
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
// and ends with `status`, as it does, after saying why, when the lock has no place. Needs neither Qt nor
// the display, so that a desktop's shortcut running `quorvelle --translate` is done in a few milliseconds.
std::unique_ptr<platform::SocketSingleInstance> claimOrHandOver(const CommandLine& line, int& status) {
  std::string noPlace;
  const auto found = platform::SocketSingleInstance::place(&noPlace);
  if (!found) {
    if (!std::getenv("DISPLAY")) {
      status = explainMissingDisplay();
      return nullptr;
    }
    std::fprintf(stderr, "quorvelle: %s\n", noPlace.c_str());
    status = 1;
    return nullptr;
  }
  const auto& place = *found;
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

// What the desktop knows the application by, and how it ends.
void nameTheApplication() {
  QApplication::setApplicationName(QStringLiteral("Quorvelle"));
  // The menu entry's name: a Wayland compositor's dock matches the windows (their app_id) to the entry by
  // it, as an X11 dock does by the entry's StartupWMClass (the class, "Quorvelle").
  QApplication::setDesktopFileName(QStringLiteral("com.quorvelle.app"));
  // A tray program: closing its last window does not end it; "Quit Quorvelle" does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(platform::QtAppShell::applicationIcon());
}

// The lookup client and the backend it asks: the one QUORVELLE_BACKEND_URL names, or the local backend,
// started here when nothing answers on its socket yet. Ends after everything that sends it requests.
class BackendLookup {
 public:
  BackendLookup(platform::HttpClient& http, platform::Executor& executor, const GeminiKeyManager& geminiKey,
                const std::filesystem::path& programFolder, const LocalBackend::FirstRequests& first) {
    if (address_.localSocket) {
      localExecutable_ = LocalBackend::findExecutable(programFolder);
      local_ = LocalBackend::ensureRunning(localExecutable_, *address_.localSocket, first);
    }
    // A backend on a Unix socket is asked over plain sockets: looking words up never opens libcurl.
    platform::HttpClient& direct =
        address_.localSocket ? static_cast<platform::HttpClient&>(localHttp_) : http;
    // Requests to the local backend start it again when it has ended.
    if (local_) transport_.emplace(direct, *local_);
    platform::HttpClient& backendHttp = transport_ ? static_cast<platform::HttpClient&>(*transport_) : direct;
    // A backend shared over TCP asks for a token (never logged, never stored by the program).
    const char* token = std::getenv("QUORVELLE_BACKEND_TOKEN");
    // Built with the settings' own default, which refine must recognise so that it never sends it.
    lookup_.emplace(
        backendHttp, executor, geminiKey, address_.url, AppSettings::defaultRefinePrompt(),
        LookupClient::kRequestTimeout, token != nullptr ? token : "",
        unreachableBackendText(address_.url, address_.localSocket.has_value(), localExecutable_.string()));
  }

  LookupClient& client() { return *lookup_; }

  // What the backend's answers depend on besides a request: the Gemini key the user stores and, for this
  // program's own backend, its settings file (beside the program's) as last written. Checked at each popup
  // that could show an answer kept from before.
  std::function<std::string()> answerStamp(const GeminiKeyManager& geminiKey) const {
    std::filesystem::path file;
    if (address_.localSocket) file = platform::FileUserDefaults::defaultFile().parent_path() / "backend.json";
    return [&geminiKey, file] {
      std::string stamp = std::to_string(geminiKey.changes());
      if (file.empty()) return stamp;
      std::error_code error;
      const auto written = std::filesystem::last_write_time(file, error);
      return stamp + (error ? " none" : " " + std::to_string(written.time_since_epoch().count()));
    };
  }

 private:
  const Backend address_ = backend();
  std::filesystem::path localExecutable_;
  std::unique_ptr<LocalBackend> local_;
  platform::UnixSocketHttpClient localHttp_;
  std::optional<LocalBackendTransport> transport_;
  std::optional<LookupClient> lookup_;
};

// Later copies' requests (`quorvelle`, `quorvelle --translate`, `--refine`) go to the delegate while it
// lives.
void listenToLaterCopies(platform::SocketSingleInstance& instance,
                         const std::shared_ptr<AppDelegate>& delegate) {
  instance.listen([weak = std::weak_ptr<AppDelegate>(delegate)](platform::InstanceRequest request) {
    auto d = weak.lock();
    if (!d) return;
    if (request == platform::InstanceRequest::showSettings) return d->showSettings();
    d->showPopupForSelection(request == platform::InstanceRequest::refine ? PopupMode::refine
                                                                          : PopupMode::translate);
  });
}

// Started by `quorvelle --translate` or `--refine` with no copy running: that request comes first.
void postStartingRequest(platform::MainExecutor& executor, const std::shared_ptr<AppDelegate>& delegate,
                         const CommandLine& line) {
  if (line.action != CommandLine::Action::translate && line.action != CommandLine::Action::refine) return;
  executor.post([weak = std::weak_ptr<AppDelegate>(delegate), line] {
    if (auto d = weak.lock())
      d->showPopupForSelection(line.action == CommandLine::Action::refine ? PopupMode::refine
                                                                          : PopupMode::translate);
  });
}

// With the startup trace on: the first wait of the event loop, and the popup's warm-up after it.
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

}  // namespace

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
  shortcutServices.setDesktopPressedObserver([&session] { session.desktopTookHotKey(); });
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
  windowServices.refineWithoutKey = [&lookup](platform::CancelToken cancel, std::function<void(bool)> done) {
    lookup.refineWorksWithoutKey(std::move(cancel), std::move(done));
  };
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
      [&lookup](platform::CancelToken cancel, std::function<void(bool)> done) {
        lookup.refineWorksWithoutKey(std::move(cancel), std::move(done));
      },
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
