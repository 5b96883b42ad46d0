#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quorvelle {

// The local backend (quorvelle-backend) as the program starts it: when nothing answers on its socket
// yet, the program runs one as its child, which ends with it. One that already answers (started by
// scripts/run.sh, or by the user) is used as it is and left alone.
class LocalBackend {
 public:
  // Starts the backend at `executable` listening on `socket` unless something already answers there.
  // Nothing when it already answers; a started child otherwise (check started()).
  static std::unique_ptr<LocalBackend> ensureRunning(const std::filesystem::path& executable,
                                                     const std::string& socket);
  // Ends the child (SIGTERM, then SIGKILL after 2 s) and waits for it, so that a copy of the program that
  // takes over after this one finds the socket free.
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  bool started() const { return pid_ > 0; }

  // True when a connection to the Unix socket at `socket` is accepted.
  static bool answers(const std::string& socket);
  // Where the backend is installed relative to the program: beside it, in the build tree's backend/
  // folder, or in ../libexec/quorvelle/; the first that exists.
  static std::filesystem::path findExecutable(const std::filesystem::path& programFolder);

 private:
  explicit LocalBackend(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

}  // namespace quorvelle
