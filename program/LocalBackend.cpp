#include "program/LocalBackend.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Log.h"

namespace quorvelle {

bool LocalBackend::answers(const std::string& socket) {
  sockaddr_un address{};
  if (socket.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.c_str(), socket.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

std::filesystem::path LocalBackend::findExecutable(const std::filesystem::path& programFolder) {
  for (const auto& candidate :
       {programFolder / "quorvelle-backend", programFolder / ".." / "backend" / "quorvelle-backend",
        programFolder / ".." / "libexec" / "quorvelle" / "quorvelle-backend"}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal();
  }
  return {};
}

std::unique_ptr<LocalBackend> LocalBackend::ensureRunning(const std::filesystem::path& executable,
                                                          const std::string& socket) {
  if (answers(socket)) return nullptr;
  if (executable.empty()) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: the local backend (quorvelle-backend) is not installed beside the program and "
                  "does not run on " +
                      socket);
    return std::unique_ptr<LocalBackend>(new LocalBackend(-1));
  }
  const std::string program = executable.string();
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    platform::log(platform::LogLevel::error,
                  "Quorvelle: cannot start the local backend: " + std::string(std::strerror(errno)));
    return std::unique_ptr<LocalBackend>(new LocalBackend(-1));
  }
  if (child == 0) {
    // Ends with the program, even when the program is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl(program.c_str(), program.c_str(), "--socket", socket.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  platform::log(platform::LogLevel::info, "Quorvelle: started the local backend " + program);
  return std::unique_ptr<LocalBackend>(new LocalBackend(child));
}

LocalBackend::~LocalBackend() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quorvelle
