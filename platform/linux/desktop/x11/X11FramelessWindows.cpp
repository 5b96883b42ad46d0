#include "platform/linux/desktop/x11/X11FramelessWindows.h"

#include <array>
#include <cstdint>

#include "platform/linux/desktop/x11/X11Reply.h"

namespace platform {

void X11FramelessWindows::declare(xcb_window_t window) {
  xcb_connection_t* c = x11_.connection();
  if (frameExtents_ == XCB_NONE) frameExtents_ = internAtom(c, "_NET_FRAME_EXTENTS");
  if (frameExtents_ == XCB_NONE || window == XCB_NONE) return;
  // Left, right, top, bottom.
  const std::array<std::uint32_t, 4> extents{0, 0, 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, frameExtents_, XCB_ATOM_CARDINAL, 32, extents.size(),
                      extents.data());
  x11_.flush();
}

}  // namespace platform
