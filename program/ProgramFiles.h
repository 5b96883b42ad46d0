#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/desktop/system/PackageManagerUpdater.h"

namespace quorvelle {

// Where the program's parts are, found from where its executable is, so that an installation works
// under any prefix and a build runs from its own folder:
//   installed:   <prefix>/bin/quorvelle, <prefix>/<kModuleFolder>/quorvelle-audio.so,
//                <prefix>/libexec/quorvelle/quorvelle-backend (LocalBackend::findExecutable),
//                <prefix>/libexec/quorvelle/quorvelle-accessibility
//   build tree:  build/<preset>/program/quorvelle with the audio module beside it, the backend in
//                build/<preset>/backend/, and build/<preset>/CMakeCache.txt naming the source folder.
// Reads the file system only; any thread.
class ProgramFiles {
 public:
  // The module's folder under the prefix, e.g. "lib/x86_64-linux-gnu/quorvelle" (fixed by the build).
  static constexpr const char* kModuleFolder = QUORVELLE_MODULE_DIR;

  explicit ProgramFiles(std::filesystem::path executable) : executable_(std::move(executable)) {}
  // This process's executable (/proc/self/exe).
  static ProgramFiles ofThisProcess();

  std::filesystem::path folder() const { return executable_.parent_path(); }
  // The pronunciation player's module: beside the program, else in ../<kModuleFolder>/ (the path there
  // when neither exists, for the log to name).
  std::filesystem::path audioModule() const;
  // The accessibility bus helper: beside the program, else in ../libexec/quorvelle/.
  std::filesystem::path accessibilityHelper() const;
  // The source folder this executable was built from, when it runs from its build folder; nothing when
  // it is installed.
  std::optional<std::filesystem::path> sourceFolder() const;
  // The packages that hold a file, as the package manager says: none when no package does; nothing
  // when there is no package manager to ask.
  using PackageOwners =
      std::function<std::optional<std::vector<std::string>>(const std::filesystem::path& file)>;
  // dpkg's answer (`dpkg-query -S <file>`); nothing on a system without dpkg-query. Takes a moment (dpkg
  // reads its whole file database): not on the main thread.
  static std::optional<std::vector<std::string>> dpkgOwners(const std::filesystem::path& file);
  // The packages named by dpkg-query -S's output for `file` ("<package>[:<arch>][, ...]: <path>" lines;
  // diversion lines left out).
  static std::vector<std::string> parseDpkgOwners(const std::string& output,
                                                  const std::filesystem::path& file);

  // Where this copy came from, for "Check for Updates…": its build folder, an installation without the
  // package (on a system with dpkg, its executable is not the quorvelle package's), or the package.
  platform::PackageManagerUpdater::Origin updateOrigin(const PackageOwners& owners = dpkgOwners) const;

 private:
  std::filesystem::path executable_;
};

}  // namespace quorvelle
