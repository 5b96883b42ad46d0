#include "tests/support/HeldProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ProcFiles.h"

namespace quorvelle::test {
namespace {

// By the system calls themselves: Debian 12's C library declares its wrappers without C linkage.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}
int pidfdSendSignal(int fd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0u));
}

// The fields of /proc/PID/stat after the command's name, from the state on; none when it cannot be read.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The parent's id; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.size() > 1 ? static_cast<pid_t>(std::stol(fields[1])) : 0;
}

// When the process started, in clock ticks since the boot; 0 when no process has the id.
unsigned long long startOf(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.size() > 19 ? std::stoull(fields[19]) : 0;
}

}  // namespace

HeldProcess::HeldProcess(pid_t pid) {
  if (pid <= 0) return;
  fd_ = pidfdOpen(pid);
  if (fd_ < 0) return;
  pid_ = pid;
  start_ = startOf(pid);
}

HeldProcess HeldProcess::childOf(pid_t parent, pid_t pid) {
  HeldProcess held(pid);
  // What /proc says of the id now is of the held process as long as that has not ended after the look.
  if (held && parentOf(pid) == parent && !held.ended()) return held;
  return {};
}

HeldProcess::~HeldProcess() {
  if (fd_ >= 0) ::close(fd_);
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)), start_(other.start_) {}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
    start_ = other.start_;
  }
  return *this;
}

bool HeldProcess::signal(int signal) const {
  return fd_ >= 0 && pidfdSendSignal(fd_, signal) == 0;
}

bool HeldProcess::ended() const {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

char HeldProcess::state() const {
  if (fd_ < 0) return 0;
  const char letter = processState(pid_);
  return ended() ? 0 : letter;
}

bool HeldProcess::collected() const {
  // Until it is collected, its id stays its own: a process there that started at another time is another.
  return ended() && startOf(pid_) != start_;
}

bool HeldProcess::collectIfEnded() const {
  if (fd_ < 0) return true;
  siginfo_t info{};
  const int result = ::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG);
  return result == 0 ? info.si_pid != 0 : errno == ECHILD;
}

}  // namespace quorvelle::test
