#include "platform/linux/desktop/qt/QtMainExecutor.h"
#include "platform/linux/desktop/x11/X11Accessibility.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "platform/linux/desktop/x11/X11Reply.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform {
namespace {

// A mapped input-only window of `x11`'s client.
xcb_window_t inputOnlyWindow(X11Connection& x11) {
  xcb_connection_t* c = x11.connection();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x11.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  xcb_map_window(c, window);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // made before others use it
  return window;
}

void focus(X11Connection& x11, xcb_window_t window) {
  xcb_connection_t* c = x11.connection();
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME);
  // A round trip: the focus is set before anyone asks.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Who has the X input focus, as seen by the program under XWayland: an X application's window, nothing
// (sway, mutter), or an input-only window of the window manager's own client (KWin, while a Wayland window
// is active). Only an X application's window is within reach in a Wayland session; on Xorg the window
// manager's window is an X window like any other.
TEST(X11Accessibility, AWaylandWindowHasTheFocusWhenTheXFocusIsNoneOrTheWindowManagers) {
  auto wm = X11Connection::open();
  auto application = X11Connection::open();
  auto program = X11Connection::open();
  ASSERT_TRUE(wm && application && program);
  // The window manager names its own window on the root, as EWMH managers (and XWayland's) do.
  const xcb_window_t check = inputOnlyWindow(*wm);
  const xcb_atom_t atom = internAtom(wm->connection(), "_NET_SUPPORTING_WM_CHECK");
  xcb_change_property(wm->connection(), XCB_PROP_MODE_REPLACE, wm->root(), atom, XCB_ATOM_WINDOW, 32, 1,
                      &check);
  const xcb_window_t parking = inputOnlyWindow(*wm);
  const xcb_window_t editor = inputOnlyWindow(*application);

  QtMainExecutor executor;
  const struct {
    const char* session;  // WAYLAND_DISPLAY, or nullptr on Xorg
    xcb_window_t focused;
    const char* what;
    bool reaches;
  } cases[] = {
      {"wayland-0", parking, "the window manager's window", false},
      {"wayland-0", XCB_NONE, "nothing", false},
      {"wayland-0", editor, "an application's window", true},
      {nullptr, parking, "the window manager's window", true},
      {nullptr, editor, "an application's window", true},
  };
  for (const auto& c : cases) {
    if (c.session)
      setenv("WAYLAND_DISPLAY", c.session, 1);
    else
      unsetenv("WAYLAND_DISPLAY");
    X11Accessibility accessibility(program.get(), executor);
    focus(*wm, c.focused);
    EXPECT_EQ(accessibility.reachesFocusedApplication(), c.reaches)
        << (c.session ? "Wayland session" : "X11 session") << ", the X focus on " << c.what;
  }
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace platform
