#include "tests/support/TestEnvironment.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/HeldProcess.h"
#include "tests/support/ProcFiles.h"

namespace quorvelle::test {
namespace {

std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

// Whether this process made the folder (and removes it): a test process that a test started, such as a
// death test's child, which runs the test binary again, uses its parent's, named in the environment.
bool& ownsRoot() {
  static bool owns = false;
  return owns;
}
constexpr const char* kRootVariable = "QUORVELLE_TEST_ROOT";

std::filesystem::path makeTempDir(const std::filesystem::path& parent, const char* prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return pattern;
}

// Whether the character set of the locale the environment names (LC_ALL, else LC_CTYPE, else LANG) is
// UTF-8.
bool environmentLocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lowered(value);
    for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lowered.find("utf-8") != std::string::npos || lowered.find("utf8") != std::string::npos;
  }
  return false;
}

// Whether the environment of `pid` holds `entry` ("NAME=value") whole.
bool environmentHolds(pid_t pid, const std::string& entry) {
  return ('\0' + procFile(pid, "environ")).find('\0' + entry + '\0') != std::string::npos;
}

// A process the test process started, held (HeldProcess), and whether it is a child of the test process.
struct Started {
  HeldProcess process;
  bool child = false;
};

// What this test process started that still runs (not yet ended): the processes below it, and those that
// left it, a daemon that forked away or a service its D-Bus daemon started, which inherited the environment
// that names the test's folder. Each is taken for one of these by what /proc says once it is held, so that
// a signal to it never reaches a process that got its id after the one found had ended (another test's,
// on a machine whose ids come round quickly).
std::vector<Started> startedAndRunning() {
  std::vector<Started> found;
  std::set<pid_t> seen{::getpid()};
  const auto keep = [&](HeldProcess process, bool child) {
    if (process && !process.ended() && seen.insert(process.pid()).second)
      found.push_back({std::move(process), child});
  };
  std::vector<pid_t> parents{::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const pid_t child : childrenOf(parent)) {
      HeldProcess process = HeldProcess::childOf(parent, child);
      if (!process) continue;
      parents.push_back(child);
      keep(std::move(process), parent == ::getpid());
    }
  }
  const std::string entry = std::string(kRootVariable) + "=" + root().string();
  for (const pid_t pid : processesWithEnvironment(entry)) {
    HeldProcess process(pid);
    if (process && environmentHolds(pid, entry)) keep(std::move(process), false);
  }
  return found;
}

// Ends what the test started and left running (a window manager, a program and its backend, a keyring
// daemon, a service of its bus), so that none of them writes into the test's folders while or after they
// are removed: asked to end first, killed after five seconds. The children of this process so ended are
// collected, and no other (one that an object still to be destroyed collects itself).
void endStartedProcesses() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int signal = SIGTERM;
  std::vector<HeldProcess> children;
  for (auto running = startedAndRunning(); !running.empty(); running = startedAndRunning()) {
    for (auto& [process, child] : running) {
      process.signal(signal);
      if (child) children.push_back(std::move(process));
    }
    for (const auto& child : children) child.collectIfEnded();
    if (std::chrono::steady_clock::now() > deadline) signal = SIGKILL;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& child : children) child.collectIfEnded();
}

}  // namespace

void prepareTestEnvironment() {
  if (!root().empty()) return;
  const char* parents = getenv(kRootVariable);
  std::error_code error;
  if (parents != nullptr && *parents != '\0' && std::filesystem::is_directory(parents, error)) {
    root() = parents;
    return;
  }
  root() = makeTempDir(std::filesystem::temp_directory_path(), "quorvelle-test-");
  ownsRoot() = true;
  setenv(kRootVariable, root().c_str(), 1);
  const auto runtime = root() / "runtime";
  std::filesystem::create_directories(runtime);
  chmod(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  for (const char* name : {"config", "data", "cache"}) {
    std::filesystem::create_directories(root() / name);
  }
  setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
  // No sound reaches the user's sound server, nor does one get started for a test: a pronunciation
  // finds no server there unless the test starts its own.
  setenv("PULSE_SERVER", ("unix:" + (runtime / "no-sound-server").string()).c_str(), 1);
  // A UTF-8 locale, where the runner's is not (a login with no locale set, as on a minimal system): Qt
  // warns about any other on the standard error of every program, which the tests that expect a program
  // to print nothing would count. A UTF-8 locale of the runner's is kept.
  if (!environmentLocaleIsUtf8()) setenv("LC_ALL", "C.UTF-8", 1);
}

void cleanUpTestEnvironment() {
  if (root().empty()) return;
  if (ownsRoot()) {
    endStartedProcesses();
    // Once nothing writes there any more, one removal takes all; a process that ended a moment ago may
    // still have had its last file in the making.
    std::error_code error;
    for (int tries = 0; tries < 50; ++tries) {
      std::filesystem::remove_all(root(), error);
      if (!error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    unsetenv(kRootVariable);
  }
  root().clear();
  ownsRoot() = false;
}

TempDir::TempDir() {
  prepareTestEnvironment();
  path_ = makeTempDir(root(), "tmp-");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvelle::test
