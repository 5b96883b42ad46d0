// What the hot key waits for in a Wayland-native application before anything else: the focused
// application's selection read over the accessibility bus (AtspiAccessibleText and its helper, as the
// program runs them), from the request to the answer on the main thread, with four accessible
// applications open (Qt editors with their accessibility on) and this process's own window, large and
// accessible as the program's windows are, on the bus too. The budget: a 50 ms median.
//   - ReadFocusedEditor: one of the editors has the focus and a word selected;
//   - ReadWhereTheFocusIsNotOnTheBus: a plain X window (no accessibility, as foot) has it: the answer is
//     nothing, and must come as fast.
//
// Needs an X server and a session bus of its own:
//   scripts/with-xvfb.sh dbus-run-session -- build/default/bench/bench_atspi_selection_read
// A benchmark: never run as a test.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/atspi/AtspiAccessibleText.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"

namespace {

constexpr int kEditors = 4;

bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

struct Desktop {
  std::optional<QApplication> application;
  std::unique_ptr<QWidget> ownWindow;
  std::vector<std::unique_ptr<QProcess>> editors;
  std::optional<platform::QtMainExecutor> executor;
  std::optional<platform::AtspiAccessibleText> text;
  xcb_connection_t* x11 = nullptr;
  xcb_window_t plain = 0;
  std::string error;

  static Desktop& get() {
    static Desktop desktop;
    return desktop;
  }

  Desktop() {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      error = "run under an X server and a session bus of its own (see the file's head)";
      return;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    static int argc = 1;
    static char name[] = "bench_atspi_selection_read";
    static char* argv[] = {name, nullptr};
    application.emplace(argc, argv);
    // The user's accessibility switch, as a desktop's settings turn it on.
    QDBusInterface bus("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                       QDBusConnection::sessionBus());
    bus.call("Set", "org.a11y.Status", "IsEnabled", QVariant::fromValue(QDBusVariant(true)));
    // This process's own window: a settings-sized tree, on the bus as the program's are.
    ownWindow = std::make_unique<QWidget>();
    auto* grid = new QGridLayout(ownWindow.get());
    for (int i = 0; i < 150; ++i) {
      grid->addWidget(new QLabel(QStringLiteral("Label %1").arg(i)), i / 6, (i % 6) * 2);
      grid->addWidget(new QLineEdit(QStringLiteral("Field %1").arg(i)), i / 6, (i % 6) * 2 + 1);
    }
    ownWindow->setAttribute(Qt::WA_ShowWithoutActivating);
    ownWindow->show();
    for (int i = 0; i < kEditors; ++i) {
      auto editor = std::make_unique<QProcess>();
      auto environment = QProcessEnvironment::systemEnvironment();
      environment.insert("QT_QPA_PLATFORM", "xcb");
      environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
      editor->setProcessEnvironment(environment);
      const QString title = QStringLiteral("editor%1").arg(i);
      editor->start(QUORVELLE_BENCH_TEXT_EDITOR, {title, "say hello there", "hello"});
      QProcess* started = editor.get();
      if (!waitFor([&] { return started->readAllStandardOutput().contains("PLATFORM"); })) {
        error = "an editor did not start";
        return;
      }
      editors.push_back(std::move(editor));
      // Given the focus as a click gives it: the editor then selects its word.
      QProcess::execute("xdotool", {"search", "--sync", "--name", title, "windowfocus", "--sync"});
      if (!waitFor([&] { return started->readAllStandardOutput().contains("SELECTED"); })) {
        error = "an editor did not select its word";
        return;
      }
    }
    x11 = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x11)).data;
    plain = xcb_generate_id(x11);
    xcb_create_window(x11, XCB_COPY_FROM_PARENT, plain, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(x11, plain);
    xcb_flush(x11);
    executor.emplace();
    text.emplace(*executor, QUORVELLE_BENCH_ACCESSIBILITY_HELPER);
  }

  ~Desktop() {
    text.reset();
    for (auto& editor : editors) {
      editor->kill();
      editor->waitForFinished();
    }
    if (x11) xcb_disconnect(x11);
  }

  std::optional<std::string> read() {
    bool done = false;
    std::optional<std::string> selected;
    text->readFocusedSelection([&](std::optional<std::string> answer) {
      selected = std::move(answer);
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return selected;
  }

  void focusEditor() {
    QProcess::execute("xdotool", {"search", "--sync", "--name", "editor0", "windowfocus", "--sync"});
  }
  void focusPlainWindow() {
    xcb_set_input_focus(x11, XCB_INPUT_FOCUS_POINTER_ROOT, plain, XCB_CURRENT_TIME);
    xcb_flush(x11);
  }
};

void ReadFocusedEditor(benchmark::State& state) {
  auto& desktop = Desktop::get();
  if (!desktop.error.empty()) return state.SkipWithError(desktop.error.c_str());
  desktop.focusEditor();
  // The editor's window active on the bus, and the helper started: what a request after the first meets.
  if (!waitFor([&] { return desktop.read() == "hello"; }))
    return state.SkipWithError("the focused editor's selection was not read");
  for (auto _ : state) {
    const auto selected = desktop.read();
    if (selected != "hello") state.SkipWithError("the selection was not read");
  }
}

void ReadWhereTheFocusIsNotOnTheBus(benchmark::State& state) {
  auto& desktop = Desktop::get();
  if (!desktop.error.empty()) return state.SkipWithError(desktop.error.c_str());
  desktop.focusPlainWindow();
  if (!waitFor([&] { return !desktop.read().has_value(); }))
    return state.SkipWithError("an editor still counts as focused");
  for (auto _ : state) {
    if (desktop.read()) state.SkipWithError("a selection was read with no accessible application focused");
  }
}

BENCHMARK(ReadFocusedEditor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);
BENCHMARK(ReadWhereTheFocusIsNotOnTheBus)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5);

}  // namespace
