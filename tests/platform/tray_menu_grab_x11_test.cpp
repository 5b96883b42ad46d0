// The tray menu, open, holds the keyboard and the pointer (a click elsewhere or Escape closes it, and its
// keys reach it), also when another program held them at the moment it opened.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QMenu>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cstdlib>

#include "platform/linux/desktop/qt/QtAppShell.h"
#include "tests/support/Eventually.h"

using quorvelle::test::waitUntil;

namespace {

// Another X client, as a window manager handling a click is.
class OtherClient {
 public:
  OtherClient() : conn_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(conn_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool grabKeyboard() {
    auto* reply = xcb_grab_keyboard_reply(
        conn_, xcb_grab_keyboard(conn_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool granted = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return granted;
  }
  bool grabPointer() {
    auto* reply = xcb_grab_pointer_reply(
        conn_,
        xcb_grab_pointer(conn_, 0, root_, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool granted = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return granted;
  }
  void letGo() {
    xcb_ungrab_keyboard(conn_, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  // Neither the keyboard nor the pointer is to be had: someone else holds both. (What it gets it gives
  // back at once.)
  bool bothHeldElsewhere() {
    const bool keyboard = grabKeyboard();
    const bool pointer = grabPointer();
    letGo();
    return !keyboard && !pointer;
  }
  bool neitherHeldElsewhere() {
    const bool keyboard = grabKeyboard();
    const bool pointer = grabPointer();
    letGo();
    return keyboard && pointer;
  }

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_ = XCB_NONE;
};

TEST(TrayMenu, TakesTheKeyboardAndPointerOnceAnotherProgramLetsGoOfThem) {
  platform::QtAppShell shell;
  shell.installStatusMenu("Quorvelle", "book.fill", {{"Settings…", ",", [] {}}, {"Quit", "q", [] {}}});
  QMenu* menu = shell.trayIcon()->contextMenu();
  ASSERT_NE(menu, nullptr);

  OtherClient other;
  ASSERT_TRUE(other.grabKeyboard());
  ASSERT_TRUE(other.grabPointer());
  menu->popup(QPoint(100, 100));
  ASSERT_TRUE(waitUntil([&] { return menu->windowHandle() != nullptr && menu->windowHandle()->isExposed(); },
                        "the menu shows"));
  other.letGo();
  EXPECT_TRUE(waitUntil([&] { return other.bothHeldElsewhere(); },
                        "the open menu holds the keyboard and the pointer"));

  // Closed, it leaves nothing held.
  menu->hide();
  EXPECT_TRUE(waitUntil([&] { return other.neitherHeldElsewhere(); }, "the closed menu holds nothing"));
}

}  // namespace
