#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The desktop's primary selection: the text a selection gesture (a drag of the mouse, Shift with the
// arrow keys) published last, in whatever application it was made. It outlives the selection itself:
// it may hold words the user selected long ago elsewhere, so a reader must judge whether it is the one in
// front of the user (its change count tells when it last changed).
//
// Backends: DataControlPasteboard (platform/linux/desktop; Wayland compositors that share it over
// data-control). Main thread only; completions run on the main thread, later or before the call returns.
class PrimarySelection {
 public:
  using TextCompletion = std::function<void(std::optional<std::string> text)>;

  virtual ~PrimarySelection() = default;

  // False where the desktop does not share a primary selection with this program.
  virtual bool hasPrimarySelection() = 0;
  // Moves whenever the primary selection changes, whoever changed it; never backwards.
  virtual std::int64_t primaryChangeCount() = 0;
  // Its text: nothing when it is empty, offers no text, or its owner does not answer in time, and while
  // this program set it (its own words are no selection the user made).
  virtual void readPrimaryText(TextCompletion completion) = 0;
};

}  // namespace platform
