#include "platform/linux/desktop/x11/X11Accessibility.h"

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Log.h"
#include "platform/linux/desktop/keyboard/TerminalKeys.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "platform/linux/desktop/x11/X11Reply.h"

namespace platform {

namespace {

// What the session offers: a Wayland compositor's socket, whose X server is XWayland.
bool isWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

// A text cursor's selection separates paragraphs with U+2029 and lines with U+2028; anywhere else they
// are line breaks.
std::string plainSelection(QString text) {
  text.replace(QChar(0x2029), u'\n');
  text.replace(QChar(0x2028), u'\n');
  return text.toStdString();
}

// The selection of the widget that has the keyboard focus in this program; nothing when it has no
// selection to offer.
std::optional<std::string> focusedWidgetSelection() {
  QWidget* widget = QApplication::focusWidget();
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return line->selectedText().toStdString();
  if (auto* text = qobject_cast<QTextEdit*>(widget)) return plainSelection(text->textCursor().selectedText());
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
    return plainSelection(plain->textCursor().selectedText());
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->selectedText().toStdString();
  return std::nullopt;
}

}  // namespace

X11Accessibility::X11Accessibility(X11Connection* x11, MainExecutor& executor,
                                   std::chrono::milliseconds selectionDeadline)
    : x11_(x11), waylandSession_(isWaylandSession()) {
  if (x11_) reader_ = std::make_unique<X11SelectionReader>(*x11_, executor, selectionDeadline);
  if (x11_ && waylandSession_)
    primaryWatch_ = std::make_unique<X11SelectionOwnerWatch>(*x11_, XCB_ATOM_PRIMARY,
                                                             [this](xcb_window_t) { ++primaryClaims_; });
}

X11Accessibility::~X11Accessibility() = default;

bool X11Accessibility::isTrusted() {
  return x11_ && x11_->hasXTest();
}

bool X11Accessibility::openURL(std::string_view url) {
  log(LogLevel::info, "X11Accessibility: no settings page to open for " + std::string(url));
  return false;
}

std::optional<xcb_window_t> X11Accessibility::focusedWindow() const {
  xcb_connection_t* c = x11_->connection();
  XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus || focus->focus == XCB_NONE) return std::nullopt;
  if (focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT && focus->focus != x11_->root()) return focus->focus;
  // Keys go to the window under the pointer: the deepest one there.
  xcb_window_t window = x11_->root();
  for (int depth = 0; depth < 64; ++depth) {
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, window), nullptr));
    if (!pointer || pointer->child == XCB_NONE) break;
    window = pointer->child;
  }
  if (window == x11_->root()) return std::nullopt;
  return window;
}

bool X11Accessibility::sameClient(xcb_window_t a, xcb_window_t b) const {
  const std::uint32_t mask = xcb_get_setup(x11_->connection())->resource_id_mask;
  return (a & ~mask) == (b & ~mask);
}

bool X11Accessibility::isOwnWindow(xcb_window_t window) const {
  auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!native || !native->connection()) return false;
  const std::uint32_t base = xcb_get_setup(native->connection())->resource_id_base;
  return sameClient(window, base);
}

std::optional<std::pair<std::string, std::string>> X11Accessibility::windowClass(xcb_window_t window) const {
  xcb_connection_t* c = x11_->connection();
  for (int depth = 0; depth < 16 && window != XCB_NONE && window != x11_->root(); ++depth) {
    XcbReply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (property && property->format == 8 && xcb_get_property_value_length(property.get()) > 0) {
      const auto* bytes = static_cast<const char*>(xcb_get_property_value(property.get()));
      const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
      // Two NUL-terminated strings: the instance name, then the class name.
      const std::string instance = value.substr(0, value.find('\0'));
      const std::size_t rest = std::min(value.size(), instance.size() + 1);
      const std::string className = value.substr(rest, value.find('\0', rest) - rest);
      return std::pair{instance, className};
    }
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) break;
    window = tree->parent;
  }
  return std::nullopt;
}

std::optional<CopyPasteKeys> X11Accessibility::focusedTerminalKeys() {
  const auto focus = focusedWindow();
  if (!focus || isOwnWindow(*focus)) return std::nullopt;
  const auto names = windowClass(*focus);
  if (!names) return std::nullopt;
  if (const auto keys = terminalCopyPasteKeys(names->first)) return keys;
  return terminalCopyPasteKeys(names->second);
}

CopyPasteKeys X11Accessibility::focusedWindowCopyPasteKeys() {
  if (!x11_) return CopyPasteKeys::standard;
  // No keystroke of ours reaches a Wayland-native window.
  if (waylandWindowFocused()) return CopyPasteKeys::none;
  return focusedTerminalKeys().value_or(CopyPasteKeys::standard);
}

bool X11Accessibility::focusedTerminalCopiesOnlyASelection() {
  return x11_ && !waylandWindowFocused() && focusedTerminalKeys().has_value();
}

X11Accessibility::FocusOwnership X11Accessibility::focusedClientOwnership(xcb_atom_t selection) const {
  xcb_connection_t* c = x11_->connection();
  // Asked before the focus, so that both answers come back together.
  std::optional<xcb_get_selection_owner_cookie_t> asked;
  if (selection != XCB_NONE) asked = xcb_get_selection_owner(c, selection);
  FocusOwnership result{focusedWindow()};
  if (asked) {
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, *asked, nullptr));
    result.owns =
        result.focus && owner && owner->owner != XCB_NONE && sameClient(owner->owner, *result.focus);
  }
  return result;
}

bool X11Accessibility::focusedWindowOwnsClipboard() {
  if (!x11_) return false;
  if (clipboard_ == XCB_NONE) clipboard_ = internAtom(x11_->connection(), "CLIPBOARD");
  return focusedClientOwns(clipboard_);
}

bool X11Accessibility::waylandWindowFocused() const {
  if (!waylandSession_ || !x11_) return false;
  xcb_connection_t* c = x11_->connection();
  XcbReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus) return false;
  if (focus->focus == XCB_NONE) return true;
  // KWin parks the X focus on an input-only window of its own while no X window is active; no X
  // application has the keyboard then either.
  if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == x11_->root()) return false;
  const xcb_window_t manager = windowManagerWindow();
  return manager != XCB_NONE && sameClient(focus->focus, manager);
}

xcb_window_t X11Accessibility::windowManagerWindow() const {
  xcb_connection_t* c = x11_->connection();
  // The window manager (the compositor, under XWayland) names its own window on the root.
  const xcb_atom_t check = internAtom(c, "_NET_SUPPORTING_WM_CHECK");
  XcbReply<xcb_get_property_reply_t> property(
      xcb_get_property_reply(c, xcb_get_property(c, 0, x11_->root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4)
    return XCB_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(property.get()));
}

bool X11Accessibility::compositorOwns(xcb_atom_t selection) const {
  xcb_connection_t* c = x11_->connection();
  const xcb_window_t manager = windowManagerWindow();
  XcbReply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return manager != XCB_NONE && owner && owner->owner != XCB_NONE && sameClient(owner->owner, manager);
}

bool X11Accessibility::reachesFocusedApplication() {
  return !waylandWindowFocused();
}

bool X11Accessibility::focusedWindowIsWaylandNative() {
  return waylandWindowFocused();
}

void X11Accessibility::selectionTakenElsewhere() {
  if (!primaryWatch_ || !primaryWatch_->available()) return;
  x11_->dispatchPending();
  primarySeen_ = primaryClaims_;
}

void X11Accessibility::readFocusedSelectedText(SelectedTextCompletion completion) {
  if (!x11_) return completion(std::nullopt);
  if (waylandWindowFocused()) {
    // A Wayland application's selection reaches X clients through the compositor's own X client, which
    // then owns PRIMARY: that is read as it is, and what the compositor gives (or refuses) is all there
    // is. PRIMARY owned by any other X client is a selection made earlier in an X window, not the focused
    // application's.
    if (!compositorOwns(XCB_ATOM_PRIMARY)) return completion(std::nullopt);
    if (primaryWatch_ && primaryWatch_->available()) {
      x11_->dispatchPending();
      const bool fresh = primaryClaims_ != primarySeen_;
      primarySeen_ = primaryClaims_;
      if (!fresh) {
        log(LogLevel::info,
            "X11Accessibility: the compositor's primary selection has not changed since the last capture; "
            "not taken");
        return completion(std::nullopt);
      }
    }
    return reader_->readText(XCB_ATOM_PRIMARY, std::move(completion));
  }
  const auto [focus, owns] = focusedClientOwnership(XCB_ATOM_PRIMARY);
  if (!focus) return completion(std::nullopt);
  if (isOwnWindow(*focus)) return completion(focusedWidgetSelection());
  if (!owns) return completion(std::nullopt);
  reader_->readText(XCB_ATOM_PRIMARY, std::move(completion));
}

}  // namespace platform
