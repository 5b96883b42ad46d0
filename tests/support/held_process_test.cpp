// A process held by its descriptor: signals and looks reach it while it runs, and once it has been
// collected, never the process that got its id after it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/HeldProcess.h"

namespace {

using quorvelle::test::HeldProcess;
using quorvelle::test::waitUntil;

// A child that waits for a signal (sleep).
pid_t waitingChild() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "600", nullptr);
    ::_exit(127);
  }
  return pid;
}

// A child that ends at once unless it got the id `wanted`, when it waits as waitingChild's does, with
// SIGUSR1 blocked: one sent to it stays pending, for the test to see. (vfork: tens of thousands of them
// take a second or two.)
pid_t childThatWaitsOnlyAs(pid_t wanted) {
  const pid_t pid = ::vfork();
  if (pid == 0) {
    if (::getpid() == wanted) {
      sigset_t blocked;
      sigemptyset(&blocked);
      sigaddset(&blocked, SIGUSR1);
      ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
      ::execlp("sleep", "sleep", "600", nullptr);
    }
    ::_exit(0);
  }
  return pid;
}

// Whether a SIGUSR1 waits for the process (status's SigPnd and ShdPnd).
bool usr1Pending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  unsigned long long pending = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
      pending |= std::stoull(line.substr(7), nullptr, 16);
  }
  return (pending & (1ull << (SIGUSR1 - 1))) != 0;
}

// A child started, stopped, killed and collected: what the handle says at each step.
TEST(HeldProcessTest, FollowsItsOwnProcessUntilItIsCollected) {
  const pid_t child = waitingChild();
  ASSERT_GT(child, 0);
  const HeldProcess held(child);
  ASSERT_TRUE(held);
  EXPECT_TRUE(HeldProcess::childOf(::getpid(), child));
  EXPECT_FALSE(HeldProcess::childOf(::getppid(), child));
  ASSERT_TRUE(held.signal(SIGSTOP));
  EXPECT_TRUE(waitUntil([&] { return held.state() == 'T'; }, "the child stopped"));
  ASSERT_TRUE(held.signal(SIGKILL));
  EXPECT_TRUE(waitUntil([&] { return held.ended(); }, "the child ended"));
  EXPECT_EQ(held.state(), 0);
  EXPECT_FALSE(held.collected()) << "a zombie is left until its parent collects it";
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_TRUE(held.collected());
  EXPECT_FALSE(held.signal(SIGKILL));
}

// Once collected, its id given to a new process: the handle reaches that one neither with a signal nor
// with a look, where the id alone does. (Where ids come round only after millions of processes, as in a
// pid namespace of its own, they are not made to.)
TEST(HeldProcessTest, ReachesNoProcessThatGotItsIdAfterIt) {
  long most = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> most;
  if (most <= 0 || most > 65536) GTEST_SKIP() << "ids come round only after " << most << " processes";
  const pid_t first = waitingChild();
  ASSERT_GT(first, 0);
  const HeldProcess held(first);
  ASSERT_TRUE(held);
  ASSERT_TRUE(held.signal(SIGKILL));
  ASSERT_EQ(::waitpid(first, nullptr, 0), first);

  pid_t second = -1;
  for (long i = 0; i < 3 * most && second < 0; ++i) {
    const pid_t pid = childThatWaitsOnlyAs(first);
    ASSERT_GT(pid, 0);
    if (pid == first)
      second = pid;
    else
      ::waitpid(pid, nullptr, 0);
  }
  if (second < 0) GTEST_SKIP() << "other processes took the id " << first << " each time it came round";
  EXPECT_FALSE(held.signal(SIGUSR1));
  EXPECT_EQ(held.state(), 0);
  EXPECT_TRUE(held.collected());
  EXPECT_FALSE(usr1Pending(second)) << "the process that got the id was reached";
  ASSERT_EQ(::kill(first, SIGUSR1), 0);
  EXPECT_TRUE(usr1Pending(second));
  ::kill(second, SIGKILL);
  ::waitpid(second, nullptr, 0);
}

}  // namespace
