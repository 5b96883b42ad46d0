#include "program/ProgramFiles.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/desktop/AudioModule.h"

namespace quorvelle {
namespace {

// The build folder's cache records the source folder it was configured from.
constexpr std::string_view kSourceFolderEntry = "CMAKE_HOME_DIRECTORY:INTERNAL=";

}  // namespace

ProgramFiles ProgramFiles::ofThisProcess() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return ProgramFiles(error ? std::filesystem::path("quorvelle") : std::move(executable));
}

std::filesystem::path ProgramFiles::audioModule() const {
  const auto beside = folder() / platform::audio_module::kFileName;
  if (::access(beside.c_str(), R_OK) == 0) return beside;
  return (folder() / ".." / "lib" / "quorvelle" / platform::audio_module::kFileName).lexically_normal();
}

std::filesystem::path ProgramFiles::accessibilityHelper() const {
  const auto beside = folder() / "quorvelle-accessibility";
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return (folder() / ".." / "libexec" / "quorvelle" / "quorvelle-accessibility").lexically_normal();
}

std::optional<std::filesystem::path> ProgramFiles::sourceFolder() const {
  std::ifstream cache(folder().parent_path() / "CMakeCache.txt");
  std::string line;
  while (std::getline(cache, line)) {
    if (line.starts_with(kSourceFolderEntry))
      return std::filesystem::path(line.substr(kSourceFolderEntry.size()));
  }
  return std::nullopt;
}

platform::PackageManagerUpdater::Origin ProgramFiles::updateOrigin(
    const std::filesystem::path& dpkgInfo) const {
  using Kind = platform::PackageManagerUpdater::Origin::Kind;
  if (const auto source = sourceFolder()) return {Kind::buildFolder, source->string()};
  std::error_code error;
  if (!std::filesystem::is_directory(dpkgInfo, error)) return {};
  std::ifstream list(dpkgInfo / "quorvelle.list");
  std::string line;
  while (std::getline(list, line)) {
    if (line == executable_.string()) return {};
  }
  return {Kind::installedFromSource, folder().parent_path().string()};
}

}  // namespace quorvelle
