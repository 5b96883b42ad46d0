#pragma once

// A process held by a descriptor of its own (a pidfd), for tests that signal or watch processes they did
// not start themselves or that may end meanwhile: a signal reaches that process or none, never one that
// got its id after it ended and was collected (ids come round within a minute on a busy machine, and a
// stray SIGCONT or SIGKILL would undo another test's stopped process or end its engine).
#include <sys/types.h>

namespace quorvelle::test {

class HeldProcess {
 public:
  HeldProcess() = default;
  // Holds the process that has the id `pid` now; empty when none has. That is the one the caller means
  // when it is a child of this process not yet collected (only this process collects it, so its id cannot
  // have passed on); of another, what /proc says of the id once it is held, and before it has ended, is of
  // the process held (childOf does so).
  explicit HeldProcess(pid_t pid);
  // Holds `pid` if it runs and, once held, is a child of `parent` (read after the descriptor is open, so
  // that it is the process meant and not one that got its id since the caller found it). Empty otherwise.
  static HeldProcess childOf(pid_t parent, pid_t pid);
  ~HeldProcess();
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  explicit operator bool() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }

  // Sends `signal` to this process; false when it has ended (or none is held).
  bool signal(int signal) const;
  // Whether it has ended (collected or not); true when none is held.
  bool ended() const;
  // Its state letter ('T' stopped by a signal, 'S' sleeping...), 0 once it has ended.
  char state() const;
  // Whether it has ended and been collected by its parent (no zombie left).
  bool collected() const;
  // For a child of this process: collects it if it has ended, and no other; whether it is collected.
  bool collectIfEnded() const;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  // When it started (/proc/PID/stat), to tell it from a process that got its id later.
  unsigned long long start_ = 0;
};

}  // namespace quorvelle::test
