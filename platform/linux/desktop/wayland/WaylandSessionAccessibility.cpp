#include "platform/linux/desktop/wayland/WaylandSessionAccessibility.h"

#include <utility>

#include "platform/Log.h"
#include "platform/linux/desktop/keyboard/TerminalKeys.h"

namespace platform {

WaylandSessionAccessibility::WaylandSessionAccessibility(Accessibility& x11, PrimarySelection* primary)
    : x11_(x11), primary_(primary) {
  if (primary_ && primary_->hasPrimarySelection()) primarySeen_ = primary_->primaryChangeCount();
}

void WaylandSessionAccessibility::setKeystrokeReach(std::function<bool()> keysReachWaylandApplications) {
  keysReach_ = std::move(keysReachWaylandApplications);
}

bool WaylandSessionAccessibility::isTrusted() {
  return x11_.isTrusted();
}

bool WaylandSessionAccessibility::openURL(std::string_view url) {
  return x11_.openURL(url);
}

bool WaylandSessionAccessibility::readsWaylandSelectionGestures() {
  return (primary_ && primary_->hasPrimarySelection()) || selectionsSharedWithX11_;
}

void WaylandSessionAccessibility::readFocusedSelectedText(SelectedTextCompletion completion) {
  if (!x11_.focusedWindowIsWaylandNative() || !primary_ || !primary_->hasPrimarySelection())
    return x11_.readFocusedSelectedText(std::move(completion));
  const std::int64_t count = primary_->primaryChangeCount();
  const bool fresh = count != primarySeen_;
  primarySeen_ = count;
  if (!fresh) {
    log(LogLevel::info,
        "WaylandSessionAccessibility: the primary selection has not changed since the last capture; not "
        "taken");
    return completion(std::nullopt);
  }
  primary_->readPrimaryText(std::move(completion));
}

void WaylandSessionAccessibility::selectionTakenElsewhere() {
  if (primary_ && primary_->hasPrimarySelection()) primarySeen_ = primary_->primaryChangeCount();
  x11_.selectionTakenElsewhere();
}

void WaylandSessionAccessibility::setFocusedApplication(
    std::function<std::optional<FocusedApplication>()> focusedApplication) {
  focusedApplication_ = std::move(focusedApplication);
}

std::optional<WaylandSessionAccessibility::FocusedApplication>
WaylandSessionAccessibility::focusedApplication() {
  return focusedApplication_ ? focusedApplication_() : std::nullopt;
}

CopyPasteKeys WaylandSessionAccessibility::focusedWindowCopyPasteKeys() {
  if (!x11_.focusedWindowIsWaylandNative()) return x11_.focusedWindowCopyPasteKeys();
  if (!keysReach_ || !keysReach_()) return CopyPasteKeys::none;
  const auto application = focusedApplication();
  if (!application) return CopyPasteKeys::none;
  return terminalCopyPasteKeys(application->id)
      .value_or(application->terminal == true ? CopyPasteKeys::withShift : CopyPasteKeys::standard);
}

bool WaylandSessionAccessibility::focusedTerminalCopiesOnlyASelection() {
  if (!x11_.focusedWindowIsWaylandNative()) return x11_.focusedTerminalCopiesOnlyASelection();
  const auto application = focusedApplication();
  return application && (application->terminal != false || terminalCopyPasteKeys(application->id));
}

bool WaylandSessionAccessibility::focusedWindowOwnsClipboard() {
  if (!x11_.focusedWindowIsWaylandNative()) return x11_.focusedWindowOwnsClipboard();
  return false;
}

bool WaylandSessionAccessibility::focusedWindowIsWaylandNative() {
  return x11_.focusedWindowIsWaylandNative();
}

bool WaylandSessionAccessibility::reachesFocusedApplication() {
  if (!x11_.focusedWindowIsWaylandNative()) return x11_.reachesFocusedApplication();
  if (!keysReach_ || !keysReach_()) return false;
  if (focusedApplication()) return true;
  log(LogLevel::info,
      "WaylandSessionAccessibility: the compositor does not tell which application has the focus; no "
      "keystroke goes to it");
  return false;
}

}  // namespace platform
