#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "platform/linux/desktop/PackageManagerUpdater.h"

namespace quorvelle {

// Where the program's parts are, found from where its executable is, so that an installation works
// under any prefix and a build runs from its own folder:
//   installed:   <prefix>/bin/quorvelle, <prefix>/lib/quorvelle/quorvelle-audio.so,
//                <prefix>/libexec/quorvelle/quorvelle-backend (LocalBackend::findExecutable),
//                <prefix>/libexec/quorvelle/quorvelle-accessibility
//   build tree:  build/<preset>/program/quorvelle with the audio module beside it, the backend in
//                build/<preset>/backend/, and build/<preset>/CMakeCache.txt naming the source folder.
// Reads the file system only; any thread.
class ProgramFiles {
 public:
  explicit ProgramFiles(std::filesystem::path executable) : executable_(std::move(executable)) {}
  // This process's executable (/proc/self/exe).
  static ProgramFiles ofThisProcess();

  std::filesystem::path folder() const { return executable_.parent_path(); }
  // The pronunciation player's module: beside the program, else in ../lib/quorvelle/ (the path there
  // when neither exists, for the log to name).
  std::filesystem::path audioModule() const;
  // The accessibility bus helper: beside the program, else in ../libexec/quorvelle/.
  std::filesystem::path accessibilityHelper() const;
  // The source folder this executable was built from, when it runs from its build folder; nothing when
  // it is installed.
  std::optional<std::filesystem::path> sourceFolder() const;
  // Where this copy came from, for "Check for Updates…": its build folder, an installation without the
  // package (on a system with dpkg, whose database is in `dpkgInfo`, its executable is not in the
  // quorvelle package's file list), or the package.
  platform::PackageManagerUpdater::Origin updateOrigin(
      const std::filesystem::path& dpkgInfo = "/var/lib/dpkg/info") const;

 private:
  std::filesystem::path executable_;
};

}  // namespace quorvelle
