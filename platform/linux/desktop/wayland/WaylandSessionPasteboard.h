#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Accessibility.h"
#include "platform/Pasteboard.h"

namespace platform {

// The pasteboard of a Wayland session in which the program (an X client) also speaks data-control: X
// windows (XWayland applications) are served through the X11 clipboard, as on Xorg, and Wayland-native
// ones through the compositor's data-control, which reads and sets their clipboard without the focus
// (X11 reads and writes of it are refused while a Wayland-native window has the focus). Each call is
// routed by the window that has the focus at that moment, as `x11Accessibility` sees it.
//
// The change count is the sum of both counts: it moves whenever either moves and never backwards.
//
// Main thread only. Every reference must outlive this object.
class WaylandSessionPasteboard final : public Pasteboard {
 public:
  WaylandSessionPasteboard(Pasteboard& x11, Pasteboard& dataControl, Accessibility& x11Accessibility);

  void readItems(ItemsCompletion completion) override;
  std::int64_t changeCount() override;
  void readString(StringCompletion completion) override;
  void clearContents() override;
  bool writeItems(const std::vector<PasteboardItem>& items) override;
  bool writeString(std::string_view text) override;
  bool writePrimarySelection(std::string_view text) override;

 private:
  Pasteboard& forFocusedWindow();

  Pasteboard& x11_;
  Pasteboard& dataControl_;
  Accessibility& x11Accessibility_;
};

}  // namespace platform
