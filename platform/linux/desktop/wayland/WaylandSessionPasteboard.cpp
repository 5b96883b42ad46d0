#include "platform/linux/desktop/wayland/WaylandSessionPasteboard.h"

#include <utility>

namespace platform {

WaylandSessionPasteboard::WaylandSessionPasteboard(Pasteboard& x11, Pasteboard& dataControl,
                                                   Accessibility& x11Accessibility)
    : x11_(x11), dataControl_(dataControl), x11Accessibility_(x11Accessibility) {}

Pasteboard& WaylandSessionPasteboard::forFocusedWindow() {
  return x11Accessibility_.focusedWindowIsWaylandNative() ? dataControl_ : x11_;
}

void WaylandSessionPasteboard::readItems(ItemsCompletion completion) {
  forFocusedWindow().readItems(std::move(completion));
}

std::int64_t WaylandSessionPasteboard::changeCount() {
  return x11_.changeCount() + dataControl_.changeCount();
}

void WaylandSessionPasteboard::readString(StringCompletion completion) {
  forFocusedWindow().readString(std::move(completion));
}

void WaylandSessionPasteboard::clearContents() {
  forFocusedWindow().clearContents();
}

bool WaylandSessionPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  return forFocusedWindow().writeItems(items);
}

bool WaylandSessionPasteboard::writeString(std::string_view text) {
  return forFocusedWindow().writeString(text);
}

bool WaylandSessionPasteboard::writePrimarySelection(std::string_view text) {
  return forFocusedWindow().writePrimarySelection(text);
}

}  // namespace platform
