#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvelle {

// Starting the program when the user logs in: the user's own autostart entry,
// $XDG_CONFIG_HOME/autostart/com.quorvelle.app.desktop (~/.config/autostart/ by default), which every
// desktop that follows the XDG autostart rules reads at login and shows in its own list of
// applications started at login. The entry runs the program with kLoginOption, so that a copy started at
// login opens no window on a desktop without a tray.
//
// The entry is the truth: enabled() reads it each time, so that switching it off in the desktop's own
// settings (which writes Hidden=true, or removes it) shows in the program's settings too, and so does an
// entry that starts another executable (a build folder's, or one that is gone): that is not this
// program starting at login.
//
// Only an installed program switches itself on (once onboarding has finished): a copy run from its build
// folder, or on a virtual display (a try-out under Xvfb), leaves the user's autostart as it was, since the
// next login would start that build, or start the program where it was never used.
// Main thread; reads and writes that one file only.
class LoginItem {
 public:
  static constexpr const char* kLoginOption = "--login";
  static constexpr const char* kEntryName = "com.quorvelle.app.desktop";

  // `entry`: the file; `program`: the executable the entry starts, by its full path.
  LoginItem(std::filesystem::path entry, std::filesystem::path program);
  // This user's entry for this process's executable (/proc/self/exe).
  static LoginItem forThisUser();

  // Whether the program may write the entry without the user asking (see above); true unless told.
  bool switchesOnByItself() const { return switchesOnByItself_; }
  void setSwitchesOnByItself(bool may) { switchesOnByItself_ = may; }
  const std::filesystem::path& program() const { return program_; }
  // The executable the entry starts (its Exec's first word, a bare name looked up in PATH); nothing when
  // there is no entry or it names none.
  std::optional<std::filesystem::path> startedProgram() const;

  const std::filesystem::path& entry() const { return entry_; }
  // True when the entry exists, is not switched off (Hidden=true, X-GNOME-Autostart-enabled=false) and
  // starts this program.
  bool enabled() const;
  // Writes the entry (replacing any, whole or not at all) or removes it; false, with the reason logged,
  // when the file system refused.
  bool setEnabled(bool on);
  // The entry's text.
  std::string entryText() const;

 private:
  std::filesystem::path entry_;
  std::filesystem::path program_;
  bool switchesOnByItself_ = true;
};

}  // namespace quorvelle
