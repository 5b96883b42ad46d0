#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "app/LookupClient.h"
#include "app/PopupController.h"
#include "app/PopupPlacement.h"
#include "app/PopupView.h"
#include "app/SelectionCapture.h"
#include "platform/NotificationCenter.h"
#include "platform/fake/FixedSystemInfo.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemoryPasteboard.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/fake/MemoryUserDefaults.h"
#include "platform/fake/RecordingAudioPlayer.h"
#include "platform/fake/RecordingKeystrokeSender.h"
#include "platform/fake/ScriptedAccessibility.h"
#include "platform/fake/ScriptedHttpClient.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"
#include "platform/linux/desktop/qt/QtPopupPanel.h"
#include "platform/linux/desktop/qt/QtScreens.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "program/DesktopEventMonitors.h"
#include "program/DesktopPopup.h"
#include "tests/support/Eventually.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/qt/DesktopTools.h"

namespace {

using quorvelle::test::waitUntil;
using quorvelle::test::waitUntilAskingAgain;

using quorvelle::PopupMode;

// A window of another X client: a second connection with a plain window of its own.
class ForeignWindow {
 public:
  explicit ForeignWindow(QRect where) : x11_(platform::X11Connection::open()) {
    auto* conn = x11_->connection();
    window_ = xcb_generate_id(conn);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window_, x11_->root(), static_cast<std::int16_t>(where.x()),
                      static_cast<std::int16_t>(where.y()), static_cast<std::uint16_t>(where.width()),
                      static_cast<std::uint16_t>(where.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    xcb_map_window(conn, window_);
    x11_->flush();
  }

  // Waits until it shows. A window manager that has just started can lose a map request: one that stays
  // unanswered is made again, as showUntilExposed() does for the toolkit's windows.
  testing::AssertionResult showUntilViewable() const {
    return waitUntilAskingAgain(
        [&] { return isViewable(); },
        [&] {
          std::fprintf(stderr, "ForeignWindow: not viewable yet; its map request is made again\n");
          xcb_map_window(x11_->connection(), window_);
          x11_->flush();
        },
        "the other application's window shows");
  }

  bool isViewable() const {
    auto* conn = x11_->connection();
    auto* attributes =
        xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window_), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return viewable;
  }

 private:
  std::unique_ptr<platform::X11Connection> x11_;
  xcb_window_t window_ = 0;
};

// Pointer moves and clicks as a person would make them, through the XTest device.
void xdotool(const QStringList& args) {
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << args.join(' ').toStdString();
}

class PopupPanelX11Test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A window manager decides focus the way a desktop does: the panel must not take it even then.
    ASSERT_FALSE(QStandardPaths::findExecutable("openbox").isEmpty())
        << "openbox is needed (scripts/setup.sh installs it)";
    wm = std::make_unique<std::unique_ptr<QProcess>>();
    ASSERT_NO_FATAL_FAILURE(quorvelle::test::startWindowManager(*wm));
  }
  static void TearDownTestSuite() {
    if (wm) quorvelle::test::stopChild(*wm);
    wm.reset();
  }

  void SetUp() override { ASSERT_NE(x11, nullptr); }
  void TearDown() override { popup.controller().dismiss(); }

  void pointerTo(QPoint p) {
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == p; }, "QCursor::pos() == p"));
  }
  void showAt(QPoint pointer) {
    pointerTo(pointer);
    popup.show("Good morning", PopupMode::translate);
    ASSERT_TRUE(waitUntil([&] { return panel.isVisible(); }, "the panel shows"));
    // Mapped by the window manager where it was put.
    const QString window = QString::number(panel.window()->winId());
    ASSERT_TRUE(waitUntil(
        [&] {
          const auto frame = quorvelle::test::windowGeometry(window);
          return frame && frame->topLeft() == panel.window()->geometry().topLeft();
        },
        "the panel is on the screen at its place"));
  }

  // Clicks at `p` and waits until every X event of the click has been handled: the panel's own window
  // receives the release (when it is under the pointer), and the raw events of the monitors'
  // connection, queued before the reply of a round trip made after it, have been dispatched.
  void clickInsideThePanel(QPoint p) {
    int releases = 0;
    quorvelle::test::EventCounter counter(panel.window()->windowHandle(), QEvent::MouseButtonRelease,
                                          releases);
    pointerTo(p);
    xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return releases > 0; }, "the panel received the click"));
    std::free(xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr));
    x11->dispatchPending();
    QCoreApplication::processEvents();
  }

  // A popup of its own over the real transport, against a loopback server standing in for the backend.
  struct RealTransportPopup {
    explicit RealTransportPopup(PopupPanelX11Test& test)
        : backend{curl, test.executor, test.geminiKey, server.baseURL(), "Refine."},
          popup{panel,
                {test.executor, test.notifications, backend, panel, test.screens, test.monitors, test.audio,
                 test.settings, test.pasteboard, test.selection}} {}
    quorvelle::test::LoopbackHttpServer server;
    platform::CurlHttpClient curl;
    quorvelle::LookupClient backend;
    platform::QtPopupPanel panel;
    quorvelle::DesktopPopup popup;
  };

  static inline std::unique_ptr<std::unique_ptr<QProcess>> wm;

  std::unique_ptr<platform::X11Connection> x11 = platform::X11Connection::open();
  platform::QtMainExecutor executor;
  platform::NotificationCenter notifications;
  platform::fake::ScriptedHttpClient http;
  platform::fake::MemorySecretStore secrets;
  platform::fake::InlineSerialQueue keyringWorker;
  quorvelle::Keychain keychain{secrets, keyringWorker, executor};
  quorvelle::GeminiKeyManager geminiKey{keychain};
  quorvelle::LookupClient lookup{http, executor, geminiKey, "https://backend.invalid", "Refine."};
  platform::QtPopupPanel panel;
  platform::QtScreens screens;
  quorvelle::DesktopEventMonitors monitors{x11.get(), nullptr};
  platform::fake::RecordingAudioPlayer audio;
  platform::fake::MemoryUserDefaults defaults;
  platform::fake::FixedSystemInfo system{{"fr-FR"}};
  quorvelle::AppSettings settings{defaults, system};
  platform::fake::MemoryPasteboard pasteboard;
  platform::fake::ScriptedAccessibility accessibility;
  platform::fake::RecordingKeystrokeSender keystrokes;
  quorvelle::SelectionCapture selection{accessibility, pasteboard, keystrokes, executor};
  // The same assembly as the program's.
  quorvelle::DesktopPopup popup{
      panel,
      {executor, notifications, lookup, panel, screens, monitors, audio, settings, pasteboard, selection}};
};

TEST_F(PopupPanelX11Test, OpensNextToThePointerWithoutTakingFocus) {
  QWidget other;
  auto* field = new QLineEdit(&other);
  (new QVBoxLayout(&other))->addWidget(field);
  other.setGeometry(100, 600, 300, 80);
  ASSERT_TRUE(quorvelle::test::showAndActivate(other));
  field->setFocus();
  ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }, "field->hasFocus()"));
  // The X server's focus follows the toolkit's once its request is through: read it only then.
  const auto xFocus = [&] {
    auto* reply =
        xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
  };
  const auto focusBefore = static_cast<xcb_window_t>(other.winId());
  ASSERT_TRUE(waitUntil([&] { return xFocus() == focusBefore; }, "the X focus is on the other window"));

  showAt({400, 300});
  // Its top-left corner 20 left of and 24 below the pointer, sized to the translate layout.
  EXPECT_EQ(panel.window()->geometry().topLeft(), QPoint(380, 324));
  EXPECT_EQ(panel.window()->width(), 340);

  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(QApplication::activeWindow(), &other);
  auto* reply = xcb_get_input_focus_reply(x11->connection(), xcb_get_input_focus(x11->connection()), nullptr);
  EXPECT_EQ(reply->focus, focusBefore);
  EXPECT_NE(reply->focus, panel.window()->winId());
  std::free(reply);
  // Typing still reaches the field.
  xdotool({"type", "ok"});
  EXPECT_TRUE(waitUntil([&] { return field->text() == "ok"; }, "field->text() == \"ok\""));
}

TEST_F(PopupPanelX11Test, ClickOrWheelInAnotherApplicationClosesAClickInsideDoesNot) {
  ForeignWindow foreign(QRect(800, 100, 300, 300));
  ASSERT_TRUE(foreign.showUntilViewable());

  showAt({400, 300});
  ASSERT_NO_FATAL_FAILURE(clickInsideThePanel(panel.window()->geometry().center()));
  EXPECT_TRUE(panel.isVisible()) << "a click inside the popup keeps it open";

  pointerTo({900, 200});
  xdotool({"click", "1"});
  EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, "!panel.isVisible()")) << "left click elsewhere";

  showAt({400, 300});
  pointerTo({900, 200});
  xdotool({"click", "3"});
  EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, "!panel.isVisible()")) << "right click elsewhere";

  showAt({400, 300});
  pointerTo({900, 200});
  xdotool({"click", "5"});
  EXPECT_TRUE(waitUntil([&] { return !panel.isVisible(); }, "!panel.isVisible()")) << "wheel turn elsewhere";
}

// The real transport against a backend that hangs up on the refine after a translation went well over
// the same connection: the refine arrives once and the popup says the backend cannot be reached.
TEST_F(PopupPanelX11Test, ABackendThatHangsUpIsAskedOnceAndThePopupShowsTheError) {
  RealTransportPopup real(*this);
  auto& server = real.server;
  auto& ownPanel = real.panel;
  auto& realPopup = real.popup;
  const auto& model = realPopup.controller().model();

  server.enqueue(quorvelle::test::ScriptedReply::json(R"({"success":true,"data":{"translated":"Bonjour"}})"));
  realPopup.show("Good morning", PopupMode::translate);
  ASSERT_TRUE(waitUntil([&] { return model.translation().has_value(); }, "model.translation().has_value()"));

  quorvelle::test::ScriptedReply hangUp;
  hangUp.action = quorvelle::test::ScriptedReply::Action::drop;
  for (int i = 0; i < 3; ++i) server.enqueue(hangUp);
  realPopup.show("me and him goes", PopupMode::refine);
  ASSERT_TRUE(
      waitUntil([&] { return model.errorMessage().has_value(); }, "model.errorMessage().has_value()"));
  EXPECT_EQ(*model.errorMessage(), quorvelle::LookupError::backendUnreachable().errorDescription());
  EXPECT_TRUE(ownPanel.isVisible());
  // A second attempt would have come before the popup gave up.
  EXPECT_EQ(server.requests().size(), 2u)
      << "the refine was sent " << server.requests().size() - 1 << " times";
  realPopup.controller().dismiss();
}

// Near the bottom of the screen the popup opens above the pointer; when the translation arrives and makes
// it taller, it grows upward: its bottom edge stays 24 above the pointer, on the screen too.
TEST_F(PopupPanelX11Test, AFlippedPopupThatGrowsKeepsItsBottomEdgeAboveThePointer) {
  RealTransportPopup real(*this);
  auto& server = real.server;
  auto& ownPanel = real.panel;
  auto& realPopup = real.popup;
  const auto& model = realPopup.controller().model();
  std::string long_translation;
  for (int i = 0; i < 12; ++i) long_translation += "Bonjour tout le monde, ";
  auto reply = quorvelle::test::ScriptedReply::json(R"({"success":true,"data":{"translated":")" +
                                                    long_translation + R"("}})");
  reply.delay = std::chrono::milliseconds(300);
  server.enqueue(reply);

  const QPoint pointer(400, QGuiApplication::primaryScreen()->availableGeometry().bottom() - 40);
  pointerTo(pointer);
  realPopup.show("Good morning", PopupMode::translate);
  ASSERT_TRUE(waitUntil([&] { return ownPanel.isVisible(); }, "the panel shows"));
  QWidget* window = ownPanel.window();
  const int firstHeight = window->height();
  EXPECT_EQ(window->geometry().bottom() + 1, pointer.y() - 24) << "flipped above the pointer";

  ASSERT_TRUE(waitUntil([&] { return model.translation().has_value(); }, "the translation arrives"));
  ASSERT_TRUE(waitUntil([&] { return window->height() > firstHeight; }, "the panel grows"));
  EXPECT_EQ(window->geometry().bottom() + 1, pointer.y() - 24)
      << "grown from " << firstHeight << " to " << window->height() << " px";
  const QString id = QString::number(window->winId());
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto frame = quorvelle::test::windowGeometry(id);
        return frame && frame->bottom() + 1 == pointer.y() - 24 && frame->height() == window->height();
      },
      "on the screen its bottom edge is 24 above the pointer"));
  realPopup.controller().dismiss();
}

// What the X server holds of a window of this process: its picture once the server has handled every
// request the toolkit made so far (a round trip on the toolkit's own connection first).
std::string pictureOnTheServer(platform::X11Connection& x11, const QWidget& window) {
  auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  std::free(xcb_get_input_focus_reply(x->connection(), xcb_get_input_focus(x->connection()), nullptr));
  auto* conn = x11.connection();
  auto* image = xcb_get_image_reply(
      conn,
      xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_window_t>(window.winId()), 0, 0,
                    static_cast<std::uint16_t>(window.width()), static_cast<std::uint16_t>(window.height()),
                    ~0u),
      nullptr);
  if (image == nullptr) return {};
  std::string pixels(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                     static_cast<std::size_t>(xcb_get_image_data_length(image)));
  std::free(image);
  return pixels;
}

// Lets the toolkit handle what is under way: the server's answers to its requests and what it posted.
void turnTheLoop() {
  auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  for (int i = 0; i < 3; ++i) {
    std::free(xcb_get_input_focus_reply(x->connection(), xcb_get_input_focus(x->connection()), nullptr));
    QCoreApplication::processEvents();
  }
}

// Each state of the popup reaches the screen in one paint: the loading line once when the panel maps
// (the widgets shown with it add no second paint of the same picture), and the result once, painted as
// the panel grows to it, so that the server never holds the grown window unpainted.
TEST_F(PopupPanelX11Test, EachStateIsPaintedOnceAndTheGrownPanelIsPaintedAsItGrows) {
  popup.buildView();
  auto* view = panel.window()->findChild<quorvelle::PopupView*>();
  ASSERT_NE(view, nullptr);
  int paints = 0;
  quorvelle::test::EventCounter counter(view, QEvent::Paint, paints);

  showAt({400, 300});
  ASSERT_TRUE(waitUntil([&] { return paints > 0; }, "the loading state is painted"));
  turnTheLoop();
  EXPECT_EQ(paints, 1) << "the loading state";

  auto& model = popup.controller().model();
  {
    const quorvelle::PopupModel::Batch batch(model);
    model.setTranslation(
        quorvelle::TranslationResult{"Bonjour, et une phrase assez longue pour deux lignes"});
    model.setLoading(false);
  }
  paints = 0;
  const int before = panel.window()->height();
  quorvelle::PopupPlacement::refitKeepingTopLeft(panel, screens);
  ASSERT_GT(panel.window()->height(), before) << "the result makes the panel taller";
  const std::string asItGrew = pictureOnTheServer(*x11, *panel.window());
  turnTheLoop();
  EXPECT_EQ(paints, 1) << "the result";
  EXPECT_TRUE(asItGrew == pictureOnTheServer(*x11, *panel.window()))
      << "the server held the grown panel before its result was painted";
}

// A word asked for again opens with its whole answer: the panel maps fitted to it and is painted once,
// with no loading line before it and no request to the backend.
TEST_F(PopupPanelX11Test, AWordAskedForAgainOpensWithItsAnswerPaintedOnce) {
  popup.buildView();
  auto* view = panel.window()->findChild<quorvelle::PopupView*>();
  ASSERT_NE(view, nullptr);
  const auto& model = popup.controller().model();
  const auto answer = [&](const char* path, const char* data) {
    platform::HttpResult reply;
    reply.status = 200;
    reply.body = std::string(R"({"success":true,"data":)") + data + "}";
    return http.complete(reply, path);
  };
  pointerTo({400, 300});
  popup.show("house", PopupMode::translate);
  ASSERT_TRUE(waitUntil([&] { return http.pendingCount() == 2; }, "both requests are sent"));
  ASSERT_TRUE(answer("/translate", R"({"translated":"дом; жилище"})"));
  ASSERT_TRUE(
      answer("/lookup/", R"({"ipa":"/haʊs/","definition":"A dwelling.","audioUrl":"https://a.test/h"})"));
  // A slow machine may show the translation alone for a frame before the entry joins it: settled is both
  // shown, the pronunciation started and the panel fitted to them.
  ASSERT_TRUE(waitUntil([&] { return !model.isLoading() && model.entry() && audio.sources.size() == 1; },
                        "the answer is shown and pronounced"));
  turnTheLoop();
  const int settledHeight = panel.window()->height();
  popup.controller().dismiss();
  ASSERT_TRUE(waitUntil([&] { return !panel.isVisible(); }, "the panel closes"));

  int paints = 0;
  quorvelle::test::EventCounter counter(view, QEvent::Paint, paints);
  popup.show("house", PopupMode::translate);
  EXPECT_FALSE(model.isLoading());
  ASSERT_TRUE(waitUntil([&] { return paints > 0; }, "the popup is painted"));
  turnTheLoop();
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(panel.window()->height(), settledHeight);
  EXPECT_EQ(http.requests().size(), 2u);
  EXPECT_EQ(audio.sources.size(), 2u) << "the pronunciation played again";
}

// The panel, unmanaged, has no frame, and each of its native windows says so: the toolkit, which asks for a
// window's frame after every move and resize, reads it in one round trip instead of walking the window tree.
TEST_F(PopupPanelX11Test, EachNativeWindowOfThePanelSaysItHasNoFrame) {
  platform::QtPopupPanel own;
  quorvelle::DesktopPopup desktop{
      own,
      {executor, notifications, lookup, own, screens, monitors, audio, settings, pasteboard, selection},
      x11.get()};
  xcb_connection_t* c = x11->connection();
  xcb_intern_atom_reply_t* named =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 18, "_NET_FRAME_EXTENTS"), nullptr);
  ASSERT_NE(named, nullptr);
  const xcb_atom_t frameExtents = named->atom;
  std::free(named);
  // Left, right, top, bottom; nothing without the property.
  const auto extentsOf = [&](WId window) {
    std::vector<std::uint32_t> extents;
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, static_cast<xcb_window_t>(window), frameExtents, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    if (reply && reply->format == 32) {
      const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      extents.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return extents;
  };
  const std::vector<std::uint32_t> none{0, 0, 0, 0};

  pointerTo({400, 300});
  desktop.show("Good morning", PopupMode::translate);
  ASSERT_TRUE(waitUntil([&] { return own.isVisible(); }, "the panel shows"));
  EXPECT_EQ(extentsOf(own.window()->winId()), none);
  EXPECT_EQ(own.window()->windowHandle()->frameMargins(), QMargins());
  desktop.controller().dismiss();
  ASSERT_TRUE(waitUntil([&] { return !own.isVisible(); }, "the panel closes"));

  // Taking the keyboard, the panel changes its kind of window: some versions of the toolkit make a new
  // native window for it.
  desktop.showQuickTranslate();
  ASSERT_TRUE(waitUntil([&] { return own.isVisible(); }, "the quick translate panel shows"));
  EXPECT_EQ(extentsOf(own.window()->winId()), none);
  desktop.controller().dismiss();
}

TEST_F(PopupPanelX11Test, TheViewIsBuiltAndThePanelWarmedAfterTheEventLoopFirstWaitsAndNothingShows) {
  // No event loop has waited since the popup was made. (The other tests show it before one does: there
  // the request builds the view, which their sizes depend on.)
  EXPECT_FALSE(popup.hasView());
  EXPECT_EQ(panel.window()->findChild<quorvelle::PopupView*>(), nullptr);
  EXPECT_FALSE(panel.window()->testAttribute(Qt::WA_WState_Created));
  // The first wait comes before the work: start-up up to it pays nothing for the popup.
  std::optional<bool> builtAtFirstWait;
  QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, panel.window(),
      [&] { builtAtFirstWait = popup.hasView(); }, Qt::SingleShotConnection);
  QEventLoop loop;
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(waitUntil([&] { return popup.isWarm(); }, "popup.isWarm()"));
  EXPECT_EQ(builtAtFirstWait, std::optional<bool>(false));
  EXPECT_TRUE(popup.hasView());
  EXPECT_NE(panel.window()->findChild<quorvelle::PopupView*>(), nullptr);
  // The native window exists, unmapped: no flash of a window.
  ASSERT_TRUE(panel.window()->testAttribute(Qt::WA_WState_Created));
  EXPECT_FALSE(panel.isVisible());
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  auto* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, static_cast<xcb_window_t>(panel.window()->winId())),
      nullptr);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_UNMAPPED);
  EXPECT_TRUE(attributes->override_redirect);
  std::free(attributes);
  xcb_disconnect(connection);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    EXPECT_EQ(dynamic_cast<quorvelle::PopupView*>(top), nullptr) << "the scratch view is gone";
    EXPECT_FALSE(top->isVisible()) << top->metaObject()->className() << " is shown";
  }
}

}  // namespace
