#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Accessibility.h"
#include "platform/PrimarySelection.h"

namespace platform {

// Accessibility in a Wayland session in which the program (an X client) also speaks to the compositor.
// X windows (XWayland applications) are served by the X11 backend, as on Xorg. For a Wayland-native
// window:
//   - its selected text is the primary selection that the compositor shares (data-control), when that
//     changed since the last read of it, or since the program started. The primary selection keeps the
//     last words selected anywhere, in any application, for as long as nothing else is selected: one that
//     has not changed since is not known to belong to the application in front (the user may have moved
//     to another one since, or selected it long before the program started), so it is not taken; the copy
//     keystroke asks the application itself then, where keystrokes reach it. (A request that starts the
//     program is read that way too: words it would take from an older selection could be anybody's.) A
//     primary selection that this program set is never taken. Without a shared primary selection, the X11
//     backend answers (a compositor that shares it with X clients, mutter);
//   - it is reached when keystrokes reach Wayland-native applications on this desktop (a virtual
//     keyboard, KWin's fake input, the RemoteDesktop portal), as `setKeystrokeReach` tells, and the
//     compositor tells which application it is (`setFocusedApplication`); until then, never. A keystroke
//     into an application nobody knows could be Ctrl+C into a terminal, which interrupts the command
//     running there;
//   - its copy and paste keys are those of the terminal its application id names (terminalCopyPasteKeys),
//     Ctrl+Shift+C and Ctrl+Shift+V for another terminal, the standard ones for any other application, and it
//     never counts as the clipboard's owner (every copy on Wayland moves the clipboard's change count);
//   - a terminal gets no copy key without a selection known to be there
//   (focusedTerminalCopiesOnlyASelection):
//     with nothing selected, several pass it on to the command as Ctrl+C (VTE's, Konsole). A terminal is
//     what the application is, not what it calls itself: the process behind its window holds the master
//     side of a pseudo-terminal, or the bus names its focused element a terminal, or its id names one
//     (Console 43, GTK 4.8 and VTE 0.70, shows neither its role nor its text on the bus). An application
//     that neither its process nor the bus tells apart from a terminal (no process to look at, and no
//     focused text on the bus) is treated as one.
//
// Main thread only. `x11` and `primary` must outlive this object; `primary` may be null.
class WaylandSessionAccessibility final : public Accessibility {
 public:
  WaylandSessionAccessibility(Accessibility& x11, PrimarySelection* primary);

  // Whether keystrokes reach the Wayland-native application that has the keyboard focus (asked per
  // capture). Unset, they never do.
  void setKeystrokeReach(std::function<bool()> keysReachWaylandApplications);
  // The Wayland-native application that has the keyboard focus now, as the compositor (its application
  // id) or the accessibility bus (its name there) tells, asked per capture; nothing where neither can tell.
  // Unset, it is never known. `terminal`: whether it is a terminal, as the process behind its window or
  // the role of its focused element on the bus tells; nothing where neither does.
  struct FocusedApplication {
    std::string id;
    std::optional<bool> terminal;
  };
  void setFocusedApplication(std::function<std::optional<FocusedApplication>()> focusedApplication);
  // The compositor shares Wayland-native applications' selections with X clients (mutter does), where the
  // X side reads them: a selection made with the mouse or the keys there can be read.
  void setSelectionsSharedWithX11(bool shared) { selectionsSharedWithX11_ = shared; }

  bool isTrusted() override;
  bool openURL(std::string_view url) override;
  void readFocusedSelectedText(SelectedTextCompletion completion) override;
  CopyPasteKeys focusedWindowCopyPasteKeys() override;
  bool focusedWindowOwnsClipboard() override;
  bool focusedWindowIsWaylandNative() override;
  bool reachesFocusedApplication() override;
  void selectionTakenElsewhere() override;
  bool focusedTerminalCopiesOnlyASelection() override;

  // True when this desktop shares its primary selection with the program (through data-control, or with
  // X clients).
  bool readsWaylandSelectionGestures() override;

 private:
  std::optional<FocusedApplication> focusedApplication();

  Accessibility& x11_;
  PrimarySelection* primary_;
  std::int64_t primarySeen_ = 0;  // the primary selection's change count at the last read of it, or at start
  std::function<bool()> keysReach_;
  bool selectionsSharedWithX11_ = false;
  std::function<std::optional<FocusedApplication>()> focusedApplication_;
};

}  // namespace platform
