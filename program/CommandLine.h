#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvelle {

// The program's command line, read before anything else starts (no QApplication, no X connection), so
// that --help, --version and a mistyped option never start a copy or open a window.
//
//   quorvelle              start, or show the running copy's settings window
//   quorvelle --translate  translate the selection in the focused application (what Alt+T does)
//   quorvelle --refine     refine it (what Alt+R does)
//   quorvelle --login      what the user's autostart entry runs: start, and open no window on a desktop
//                          without a tray; nothing when a copy already runs
//   quorvelle --help | --version
//
// --translate and --refine are for a desktop's own keyboard shortcuts: they hand the request to the
// running copy and end, or start the program when none runs and then act on the selection.
struct CommandLine {
  enum class Action { start, login, translate, refine, help, version, error };

  Action action = Action::start;
  std::string error;  // what was wrong, for Action::error

  // Exit statuses: success for --help and --version, kUsageError for a command line that is not valid.
  static constexpr int kUsageError = 2;

  static CommandLine parse(const std::vector<std::string_view>& arguments);
  static CommandLine parse(int argc, char** argv);

  // The text of --help; `program` is the name it was started by.
  static std::string usage(std::string_view program);
  // The text of --version.
  static std::string version();
};

}  // namespace quorvelle
