#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The view sway has focused, as its IPC tells (the socket that $SWAYSOCK names; i3's framing: "i3-ipc",
// the payload's length and the message's type, each four bytes in the machine's order, then JSON): the
// process behind it and its application id, from the focused node of the layout tree (GET_TREE).
struct SwayFocusedView {
  long pid = 0;       // 0 where sway names none
  std::string appId;  // empty for an X window, or where it has none
};

// One request to sway over `socketPath` (`type` as i3's IPC numbers them: 0 runs a command, 4 asks for the
// layout tree), and its reply's payload; nothing when sway does not answer within `deadline`.
std::optional<std::string> askSway(const std::string& socketPath, std::uint32_t type,
                                   std::string_view payload, std::chrono::milliseconds deadline);
// Asks sway over `socketPath`. Nothing when sway does not answer within `deadline`, or the focus is on no
// view (an empty workspace, a layer surface).
std::optional<SwayFocusedView> askSwayForFocusedView(const std::string& socketPath,
                                                     std::chrono::milliseconds deadline);
// The focused view in sway's layout tree, as GET_TREE answers it; nothing when no view has the focus or
// the text is no tree.
std::optional<SwayFocusedView> focusedViewInSwayTree(std::string_view tree);

}  // namespace platform
