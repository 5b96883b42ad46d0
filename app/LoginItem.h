#pragma once

#include <filesystem>
#include <string>

namespace quorvelle {

// Starting the program when the user logs in: the user's own autostart entry,
// $XDG_CONFIG_HOME/autostart/com.quorvelle.app.desktop (~/.config/autostart/ by default), which every
// desktop that follows the XDG autostart rules reads at login and shows in its own list of
// applications started at login. The entry runs the program with kLoginOption, so that a copy started at
// login opens no window on a desktop without a tray.
//
// The entry is the truth: enabled() reads it each time, so that switching it off in the desktop's own
// settings (which writes Hidden=true, or removes it) shows in the program's settings too.
// Main thread; reads and writes that one file only.
class LoginItem {
 public:
  static constexpr const char* kLoginOption = "--login";
  static constexpr const char* kEntryName = "com.quorvelle.app.desktop";

  // `entry`: the file; `program`: the executable the entry starts, by its full path.
  LoginItem(std::filesystem::path entry, std::filesystem::path program);
  // This user's entry for this process's executable (/proc/self/exe).
  static LoginItem forThisUser();

  const std::filesystem::path& entry() const { return entry_; }
  // True when the entry exists and is not switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
  bool enabled() const;
  // Writes the entry (replacing any, whole or not at all) or removes it; false, with the reason logged,
  // when the file system refused.
  bool setEnabled(bool on);
  // The entry's text.
  std::string entryText() const;

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

}  // namespace quorvelle
