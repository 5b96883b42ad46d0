#pragma once

#include <functional>
#include <optional>

#include "platform/Geometry.h"

namespace platform {

// Asks the session where the pointer is, where the program's own view of it (Screens::mouseLocation())
// may be stale: in a Wayland session the X server sees the pointer only while it is over an X window.
// The answer comes later, within a short deadline, so that a popup placed at the pointer never waits
// long.
//
// Main thread only; `done` runs on the main thread, never inside locate() itself.
class PointerLocator {
 public:
  using Done = std::function<void(std::optional<Point> pointer)>;

  virtual ~PointerLocator() = default;
  // Calls `done` once with the pointer in y-up screen coordinates (Geometry.h), or with nothing when the
  // session did not say within the deadline (the caller then uses what it knows). Requests made while
  // one is under way share its answer.
  virtual void locate(Done done) = 0;
};

}  // namespace platform
