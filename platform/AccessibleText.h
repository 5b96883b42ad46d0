#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The text of the focused element of another application, reached through the desktop's accessibility
// service rather than keystrokes and the clipboard: Wayland-native applications that expose their text
// there (Qt with the desktop's accessibility turned on, GTK) can be read and edited without either.
//
// Backends: AtspiAccessibleText (platform/linux/desktop, the AT-SPI bus, its calls on a thread of its own)
// and MemoryAccessibleText (platform/fake). Main thread only; completions run on the main thread, exactly
// once, before a short deadline.
class AccessibleText {
 public:
  using ReadCompletion = std::function<void(std::optional<std::string> text)>;
  using ReplaceCompletion = std::function<void(bool replaced)>;

  virtual ~AccessibleText() = default;

  // The text selected in the focused element that exposes text: nothing when no such element has the
  // focus, it has no selection, or it does not answer in time. The element and the selection's range
  // are kept for replaceReadSelection().
  virtual void readFocusedSelection(ReadCompletion completion) = 0;
  // Replaces the selection last read with `text` (the range is deleted, `text` inserted at its start),
  // where the element offers editing and still holds the text that was read there. False, with nothing
  // changed, otherwise: nothing was read, the element went away, is read-only, or its text changed.
  virtual void replaceReadSelection(std::string text, ReplaceCompletion completion) = 0;
};

}  // namespace platform
