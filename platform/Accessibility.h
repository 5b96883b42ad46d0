#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Which keystrokes copy and paste the clipboard in the focused window. Terminals read Ctrl+C as an
// interrupt for the command they run.
enum class CopyPasteKeys {
  standard,   // Command-C and Command-V (Ctrl+C and Ctrl+V here)
  withShift,  // the same with Shift held: a terminal's own copy and paste keys
  none,       // no keystroke copies or pastes there without harm (a terminal that has no such keys)
};

// What the program may learn about, and do to, the application in front through the system's
// accessibility service.
//
// Backends: X11 (platform/linux/desktop/x11/X11Accessibility: the PRIMARY selection of the focused window's
// client, trusted when synthetic keys can be posted; under XWayland, X windows alone) and
// ScriptedAccessibility (platform/fake). The decision is made per capture: in a Wayland session the
// focused window may be an X window (XWayland), which the X11 backend serves as on Xorg, or a Wayland-native
// one, which it cannot reach. For those, the desktop's accessibility bus (AccessibleText, AT-SPI) is asked
// first (SelectionCapture), where the application exposes its text there. Main thread only.
class Accessibility {
 public:
  using SelectedTextCompletion = std::function<void(std::optional<std::string> text)>;

  virtual ~Accessibility() = default;

  // True when the process may read other applications' selections and post keystrokes to them. Never
  // prompts the user.
  virtual bool isTrusted() = 0;
  // Opens a system settings page; false when the URL names nothing this system can open.
  virtual bool openURL(std::string_view url) = 0;
  // Asks for the text selected in the focused element of the application in front: nothing when there
  // is no focused element or it exposes no selection (or does not answer in time); an empty string when
  // it has an empty selection. `completion` runs exactly once on the main thread, before this returns or
  // later: the application may take a moment to answer, though never longer than a short deadline.
  virtual void readFocusedSelectedText(SelectedTextCompletion completion) = 0;
  // The copy and paste keys of the window that has the keyboard focus now.
  virtual CopyPasteKeys focusedWindowCopyPasteKeys() = 0;
  // True when the clipboard belongs to the application of the window that has the keyboard focus now.
  // Such an application may copy onto its own clipboard without claiming it again, which changes its
  // contents and nothing else the pasteboard can see (Pasteboard::changeCount stays).
  virtual bool focusedWindowOwnsClipboard() = 0;
  // True when the window that has the keyboard focus now is a Wayland-native one (not an X window, not
  // this program's): the desktop's accessibility bus is asked first for its text, whether keystrokes
  // reach it or not. False on Xorg.
  virtual bool focusedWindowIsWaylandNative() = 0;
  // True when a selection made with the mouse or the keys in a Wayland-native application can be read (the
  // desktop shares its primary selection with this program): a user whose selection could not be read
  // there can select it again.
  virtual bool readsWaylandSelectionGestures() = 0;
  // False when the application that has the keyboard focus now is beyond this backend's reach: no
  // keystroke reaches it, and what readFocusedSelectedText() gives is all there is of its selection (a
  // compositor may share it with X clients, or not). True for every X window, and on Xorg always.
  virtual bool reachesFocusedApplication() = 0;
  // The selection of this request was taken by other means (the desktop's accessibility bus): what the
  // primary selection holds now was made before it, and is not new at the next request, whichever
  // application is in front then.
  virtual void selectionTakenElsewhere() {}
  // True when the application in front is a terminal, or may be one, and so gets its copy key only for a
  // selection known to be there: with nothing selected several terminals pass that key on to the command
  // running there as Ctrl+C (VTE's, Konsole), and no terminal needs it for a selection that a read found
  // (the accessibility bus, the primary selection).
  virtual bool focusedTerminalCopiesOnlyASelection() { return false; }
};

}  // namespace platform
