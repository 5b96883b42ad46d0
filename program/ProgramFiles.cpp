#include "program/ProgramFiles.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/linux/desktop/audio/AudioModule.h"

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
  return (folder() / ".." / kModuleFolder / platform::audio_module::kFileName).lexically_normal();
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

std::vector<std::string> ProgramFiles::parseDpkgOwners(const std::string& output,
                                                       const std::filesystem::path& file) {
  std::vector<std::string> owners;
  const std::string suffix = ": " + file.string();
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("diversion by ") || !line.ends_with(suffix)) continue;
    std::istringstream names(line.substr(0, line.size() - suffix.size()));
    std::string name;
    while (std::getline(names, name, ',')) {
      const auto first = name.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      name = name.substr(first);
      // "quorvelle:amd64" for a package of several architectures.
      owners.push_back(name.substr(0, name.find(':')));
    }
  }
  return owners;
}

std::optional<std::vector<std::string>> ProgramFiles::dpkgOwners(const std::filesystem::path& file) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = file.string();
  char* const argv[] = {const_cast<char*>("dpkg-query"), const_cast<char*>("-S"),
                        const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "dpkg-query", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      output.append(buffer, size_t(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Status 1: no package holds it. Anything else (no database, a failed exec in the child) says nothing.
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) return std::nullopt;
  return parseDpkgOwners(output, file);
}

platform::PackageManagerUpdater::Origin ProgramFiles::updateOrigin(const PackageOwners& owners) const {
  using Kind = platform::PackageManagerUpdater::Origin::Kind;
  if (const auto source = sourceFolder()) return {Kind::buildFolder, source->string()};
  const auto packages = owners ? owners(executable_) : std::nullopt;
  // Without dpkg there is no telling: the system's package manager is named.
  if (!packages) return {};
  for (const std::string& package : *packages) {
    if (package == "quorvelle") return {};
  }
  return {Kind::installedFromSource, folder().parent_path().string()};
}

}  // namespace quorvelle
