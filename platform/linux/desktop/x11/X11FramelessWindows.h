#pragma once

#include <xcb/xcb.h>

#include "platform/linux/desktop/x11/X11Connection.h"

namespace platform {

// Tells of this application's unmanaged (override-redirect) windows that they have no frame: their EWMH
// _NET_FRAME_EXTENTS, all four zero. A window manager sets that property on the windows it frames and
// never touches an unmanaged one. Without it, a toolkit that wants to know a window's frame (Qt asks after
// every move and resize of a top-level window) walks the window tree instead: three more round trips to
// the server, each waiting behind whatever the server is doing for other clients.
//
// Main thread only; the connection must outlive this object.
class X11FramelessWindows {
 public:
  explicit X11FramelessWindows(X11Connection& x11) : x11_(x11) {}

  // Sets the property on `window` (the first call names the atom: one round trip) and flushes.
  void declare(xcb_window_t window);

 private:
  X11Connection& x11_;
  xcb_atom_t frameExtents_ = XCB_NONE;
};

}  // namespace platform
