#include "platform/linux/PseudoTerminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

namespace platform {

std::optional<bool> processHoldsPseudoTerminalMaster(long pid, const std::string& proc) {
  if (pid <= 0) return std::nullopt;
  const std::string folder = proc + "/" + std::to_string(pid) + "/fd";
  DIR* descriptors = ::opendir(folder.c_str());
  if (descriptors == nullptr) return std::nullopt;
  bool holds = false;
  while (const dirent* entry = ::readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) continue;
    const std::string_view path(target, static_cast<std::size_t>(length));
    if (path == "/dev/ptmx" || path == "/dev/pts/ptmx") {
      holds = true;
      break;
    }
  }
  ::closedir(descriptors);
  return holds;
}

}  // namespace platform
