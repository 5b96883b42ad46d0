#include "tests/support/qt/DesktopTools.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/Eventually.h"

namespace quorvelle::test {

std::unique_ptr<QProcess> startChild(const QString& program, const QStringList& args,
                                     const QProcessEnvironment& env) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(env);
  process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process->start(program, args);
  return process;
}

void stopChild(std::unique_ptr<QProcess>& process) {
  if (!process || process->state() == QProcess::NotRunning) return;
  process->terminate();
  if (!process->waitForFinished(5000)) {
    process->kill();
    process->waitForFinished(5000);
  }
}

std::optional<QString> runTool(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, program.toStdString() + " ended")) {
    process.kill();
    process.waitForFinished();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(process.readAllStandardOutput());
}

bool busNameHasOwner(const QString& name) {
  const auto reply =
      runTool("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  return reply && reply->contains("boolean true");
}

void xdotool(const QStringList& args) {
  ASSERT_TRUE(runTool("xdotool", args)) << "xdotool " << args.join(' ').toStdString();
}

std::optional<QRect> windowGeometry(const QString& window) {
  const auto out = runTool("xdotool", {"getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  QRect rect;
  for (const QString& line : out->split('\n')) {
    const QString value = line.section('=', 1);
    if (line.startsWith("X=")) rect.moveLeft(value.toInt());
    if (line.startsWith("Y=")) rect.moveTop(value.toInt());
    if (line.startsWith("WIDTH=")) rect.setWidth(value.toInt());
    if (line.startsWith("HEIGHT=")) rect.setHeight(value.toInt());
  }
  return rect;
}

testing::AssertionResult waitUntilExposed(const QWidget* widget) {
  return waitUntil(
      [&] {
        const QWindow* window = widget->window()->windowHandle();
        return window != nullptr && window->isExposed();
      },
      "the window is exposed");
}

testing::AssertionResult showUntilExposed(QWidget& widget) {
  widget.show();
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const QWindow* window = widget.windowHandle();
  if (x11 == nullptr || window == nullptr) return waitUntilExposed(&widget);
  // The window manager answers a map request in milliseconds.
  return waitUntilAskingAgain(
      [&] { return window->isExposed(); },
      [&] {
        std::fprintf(stderr, "showUntilExposed: \"%s\" is not exposed yet; its map request is made again\n",
                     qPrintable(window->title()));
        xcb_map_window(x11->connection(), static_cast<xcb_window_t>(window->winId()));
        xcb_flush(x11->connection());
      },
      "the window is exposed");
}

testing::AssertionResult showAndActivate(QWidget& widget) {
  if (auto shown = showUntilExposed(widget); !shown) return shown;
  widget.activateWindow();
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return waitUntilActive(&widget);
  // A request can come to nothing: the X server ignores a focus change older than its last one, and a
  // window manager's focus fallback after another window went away can come after it. The toolkit asks
  // again with the time of its latest event.
  return waitUntilAskingAgain(
      [&] { return widget.isActiveWindow(); },
      [&] {
        xcb_connection_t* conn = x11->connection();
        auto* focus = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr);
        std::fprintf(stderr,
                     "showAndActivate: \"%s\" (0x%llx) is not active yet, the X focus is on 0x%x; it is "
                     "activated again\n",
                     qPrintable(widget.windowTitle()), static_cast<unsigned long long>(widget.winId()),
                     focus != nullptr ? focus->focus : 0U);
        std::free(focus);
        widget.activateWindow();
      },
      "the window is active");
}

testing::AssertionResult waitUntilActive(const QWidget* widget) {
  // The offscreen platform activates nothing: there a window that shows is as far as it goes.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return waitUntilExposed(widget);
  return waitUntil([&] { return widget->isActiveWindow(); }, "the window is active");
}

bool selectionHasOwner(const char* name) {
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return false;
  xcb_connection_t* conn = x11->connection();
  auto* atom = xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (atom == nullptr) return false;
  auto* owner = xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), nullptr);
  const bool owned = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  return owned;
}

bool focusIsIn(const QString& window) {
  bool ok = false;
  const xcb_window_t target = window.trimmed().toUInt(&ok, 0);
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!ok || x11 == nullptr) return false;
  xcb_connection_t* conn = x11->connection();
  auto* focus = xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr);
  xcb_window_t current = focus != nullptr ? focus->focus : XCB_NONE;
  std::free(focus);
  // PointerRoot (1) and None stand for no window.
  while (current > 1) {
    if (current == target) return true;
    auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, current), nullptr);
    if (tree == nullptr) return false;
    current = tree->parent == tree->root ? XCB_NONE : tree->parent;
    std::free(tree);
  }
  return false;
}

std::optional<QString> topLevelOf(const QString& window) {
  bool ok = false;
  xcb_window_t current = window.trimmed().toUInt(&ok, 0);
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!ok || x11 == nullptr) return std::nullopt;
  xcb_connection_t* conn = x11->connection();
  for (int depth = 0; depth < 32; ++depth) {
    auto* tree = xcb_query_tree_reply(conn, xcb_query_tree(conn, current), nullptr);
    if (tree == nullptr) return std::nullopt;
    const bool topLevel = tree->parent == tree->root;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (topLevel) return QString::number(current);
    current = parent;
  }
  return std::nullopt;
}

namespace {

testing::AssertionResult waitForFocusIn(const QString& window) {
  auto result = waitUntil([&] { return focusIsIn(window); },
                          ("window " + window.trimmed() + " has the keyboard focus").toStdString());
  if (!result) {
    // Where the keyboard is instead, and what the window manager calls active.
    const auto focus = runTool("xdotool", {"getwindowfocus", "getwindowname"});
    const auto active = runTool("xdotool", {"getactivewindow"});
    result << "; the focus is on " << focus.value_or("(none)").simplified().toStdString()
           << ", the active window " << active.value_or("(none)").simplified().toStdString();
  }
  return result;
}

}  // namespace

void pressKeysInto(const QString& window, const QString& keys) {
  ASSERT_TRUE(waitForFocusIn(window)) << "to press " << keys.toStdString();
  ASSERT_NO_FATAL_FAILURE(xdotool(QStringList{"key"} + keys.split(' ', Qt::SkipEmptyParts)));
}

void typeInto(const QString& window, const QString& text, int delayMs) {
  ASSERT_TRUE(waitForFocusIn(window)) << "to type \"" << text.toStdString() << "\"";
  ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", QString::number(delayMs), text}));
}

namespace {

// Whether some client holds both the keyboard and the pointer, as an open menu does: asked, on a connection
// of its own, by grabbing each and letting go at once. Only a grab held elsewhere is refused. (Watching for
// the crossing and focus events of a grab tells less: a menu that opens under the pointer takes it without
// one, and the focus may move elsewhere while the menu opens. A grab of ours at the moment the menu asks for
// its own makes the menu's fail; the program asks again while its menu is open and lacks them.)
class GrabCheck {
 public:
  GrabCheck() : conn_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(conn_) == 0)
      root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~GrabCheck() { xcb_disconnect(conn_); }
  GrabCheck(const GrabCheck&) = delete;
  GrabCheck& operator=(const GrabCheck&) = delete;

  bool keyboardAndPointerHeldElsewhere() {
    if (root_ == XCB_NONE) return false;
    auto* keyboard = xcb_grab_keyboard_reply(
        conn_, xcb_grab_keyboard(conn_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    keyboardFree_ = keyboard != nullptr && keyboard->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(keyboard);
    if (keyboardFree_) xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    auto* pointer =
        xcb_grab_pointer_reply(conn_,
                               xcb_grab_pointer(conn_, 0, root_, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    pointerFree_ = pointer != nullptr && pointer->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(pointer);
    if (pointerFree_) xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    xcb_flush(conn_);
    return !keyboardFree_ && !pointerFree_;
  }
  // What the last look found, for a failure's reader.
  std::string lastLook() const {
    return std::string("the keyboard was ") + (keyboardFree_ ? "free" : "held") + ", the pointer " +
           (pointerFree_ ? "free" : "held");
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_ = XCB_NONE;
  bool keyboardFree_ = true;
  bool pointerFree_ = true;
};

}  // namespace

void openTrayMenu(const QString& icon, const std::function<QStringList()>& windows) {
  const auto frame = windowGeometry(icon);
  ASSERT_TRUE(frame) << "the tray icon is gone";
  const qsizetype before = windows().size();
  // The pointer comes to the icon as a person's does, from elsewhere on the screen.
  ASSERT_NO_FATAL_FAILURE(xdotool({"mousemove", QString::number(frame->center().x()),
                                   QString::number(frame->bottom() + frame->height())}));
  ASSERT_NO_FATAL_FAILURE(
      xdotool({"mousemove", QString::number(frame->center().x()), QString::number(frame->center().y())}));
  ASSERT_NO_FATAL_FAILURE(xdotool({"click", "3"}));
  ASSERT_TRUE(waitUntil([&] { return windows().size() > before; }, "the tray menu showed"))
      << "windows before the click: " << before << "; now: " << windows().join(' ').toStdString();
  // A key that ends the menu before it has taken the keyboard and the pointer leaves a grab behind that eats
  // the next click.
  GrabCheck grabs;
  ASSERT_TRUE(waitUntil([&] { return grabs.keyboardAndPointerHeldElsewhere(); },
                        "the tray menu took the keyboard and the pointer"))
      << grabs.lastLook();
}

void startWindowManager(std::unique_ptr<QProcess>& windowManager) {
  windowManager =
      startChild("openbox", {"--sm-disable", "--config-file",
                             QStringLiteral(QUORVELLE_SOURCE_DIR "/tests/support/qt/openbox.xml")});
  ASSERT_TRUE(waitUntil([] { return selectionHasOwner("WM_S0"); }, "openbox took the screen"));
  // Openbox takes the screen before it reads its first events, and a map request that comes in between
  // can be lost: it is up once it has mapped a window of ours. (The request is repeated meanwhile.)
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t* conn = x11->connection();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
  const xcb_window_t probe = xcb_generate_id(conn);
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(conn, probe);
  EXPECT_TRUE(waitUntilAskingAgain(
      [&] {
        auto* attributes =
            xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, probe), nullptr);
        const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return mapped;
      },
      [&] { xcb_map_window(conn, probe); }, "openbox mapped a window", std::chrono::milliseconds(500)));
  xcb_destroy_window(conn, probe);
  xcb_flush(conn);
}

void startTray(std::unique_ptr<QProcess>& tray) {
  tray = startChild("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                               "24", "--transparent", "false"});
  ASSERT_TRUE(waitUntil([] { return selectionHasOwner("_NET_SYSTEM_TRAY_S0"); }, "trayer takes icons"));
}

}  // namespace quorvelle::test
