#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Accessibility.h"
#include "platform/MainExecutor.h"
#include "platform/linux/desktop/x11/X11SelectionOwnerWatch.h"
#include "platform/linux/desktop/x11/X11SelectionReader.h"

namespace platform {

class X11Connection;

// Accessibility on an X11 desktop.
//
// X11 has no accessibility permission: a client of an X11 session may read selections and, with the
// XTEST extension, type into other applications, so the process counts as trusted exactly then; there is
// no settings page to open, so openURL() fails.
//
// In a Wayland session (WAYLAND_DISPLAY set: the program is an XWayland client) the decision is per
// capture. While an X window (an XWayland application) has the focus, everything below holds as on Xorg.
// While a Wayland-native window has it, the X input focus is None (KWin: an input-only window of the
// window manager's own client): the application is beyond reach
// (reachesFocusedApplication() is false), keystrokes do not reach it, and its selection is whatever the
// compositor puts in PRIMARY for X clients (mutter shares it; sway and KWin refuse X reads of it), read
// while the compositor's own X client (the window manager's, _NET_SUPPORTING_WM_CHECK) owns it, and only
// when it claimed PRIMARY anew since the last read of it (or since the program started): what it shares
// keeps the last words selected in any application, which need not be the one in front; any other owner
// holds an earlier selection of an X window.
//
// The selected text of the focused element:
//   - in a window of this program, the focused widget's own selection (a line edit, a text edit, a
//     selectable label); any other widget exposes none;
//   - in another application's window, the PRIMARY selection, but only while its owner is the X client
//     of the focused window (same resource-id base). PRIMARY keeps the last selection made anywhere: after
//     a click into another window it still holds the first window's words, which are not what the user
//     now has in front. Otherwise nothing, and the copy fallback asks the focused window itself.
// The clipboard belongs to the focused window's application while CLIPBOARD's owner is the focused
// window's X client (same resource-id base).
// The copy and paste keys: those of a terminal emulator when the focused window (or the top-level window
// holding it) has the WM_CLASS of one that terminalCopyPasteKeys() (TerminalKeys.h) knows, the standard
// ones otherwise. Such a terminal gets no copy key (focusedTerminalCopiesOnlyASelection): one that does
// not own PRIMARY has nothing selected, and with nothing selected some pass their copy key on to the
// command running there as Ctrl+C (Konsole).
// The focused window is the X input focus; when the focus follows the pointer (PointerRoot, or the root
// window), it is the window under the pointer. PRIMARY is read through X11SelectionReader, so an owner
// that never answers costs a short deadline, not a frozen program.
//
// Main thread; needs the QApplication. `x11` may be null (no X server): never trusted, no text. `x11`
// and `executor` must outlive this object. `selectionDeadline` bounds each wait for the owner of PRIMARY
// (see X11SelectionReader).
class X11Accessibility final : public Accessibility {
 public:
  X11Accessibility(X11Connection* x11, MainExecutor& executor,
                   std::chrono::milliseconds selectionDeadline = X11SelectionReader::kDefaultDeadline);
  ~X11Accessibility() override;

  bool isTrusted() override;
  bool openURL(std::string_view url) override;
  void readFocusedSelectedText(SelectedTextCompletion completion) override;
  CopyPasteKeys focusedWindowCopyPasteKeys() override;
  bool focusedTerminalCopiesOnlyASelection() override;
  bool focusedWindowOwnsClipboard() override;
  bool reachesFocusedApplication() override;
  void selectionTakenElsewhere() override;
  // A Wayland session, and the X input focus is None.
  bool focusedWindowIsWaylandNative() override;
  // False: what the compositor shares with X clients is read as it is.
  bool readsWaylandSelectionGestures() override { return false; }

 private:
  std::optional<xcb_window_t> focusedWindow() const;
  bool sameClient(xcb_window_t a, xcb_window_t b) const;
  bool isOwnWindow(xcb_window_t window) const;
  // The focused window, and whether the owner of `selection` is its client: asked for together, one round
  // trip.
  struct FocusOwnership {
    std::optional<xcb_window_t> focus;
    bool owns = false;
  };
  FocusOwnership focusedClientOwnership(xcb_atom_t selection) const;
  bool focusedClientOwns(xcb_atom_t selection) const { return focusedClientOwnership(selection).owns; }
  // The instance and class names of WM_CLASS on `window` or the nearest window above it that has one.
  std::optional<std::pair<std::string, std::string>> windowClass(xcb_window_t window) const;
  // The keys of the terminal emulator the focused X window (not one of ours) belongs to, by its WM_CLASS;
  // nothing when it is no terminal terminalCopyPasteKeys() knows.
  std::optional<CopyPasteKeys> focusedTerminalKeys();

  // A Wayland-native window has the focus: a Wayland session, and the X input focus is None or a window
  // of the window manager's own client (KWin's).
  bool waylandWindowFocused() const;
  // The window the window manager names on the root (_NET_SUPPORTING_WM_CHECK), or XCB_NONE.
  xcb_window_t windowManagerWindow() const;
  // Whether the owner of `selection` is the window manager's client: under XWayland, the compositor.
  bool compositorOwns(xcb_atom_t selection) const;

  X11Connection* x11_;
  bool waylandSession_ = false;
  std::unique_ptr<X11SelectionReader> reader_;
  xcb_atom_t clipboard_ = XCB_NONE;  // interned on first use
  // In a Wayland session: every claim of PRIMARY (the compositor claims it anew for each selection made
  // in a Wayland-native application), and how many there had been at the last read of it, or at start.
  std::unique_ptr<X11SelectionOwnerWatch> primaryWatch_;
  std::int64_t primaryClaims_ = 0;
  std::int64_t primarySeen_ = 0;
};

}  // namespace platform
