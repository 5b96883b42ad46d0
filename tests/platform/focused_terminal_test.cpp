#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/PseudoTerminal.h"
#include "platform/linux/desktop/wayland/SwayFocusedView.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A child that holds what it is told, and nothing else it inherited, until it is killed.
pid_t childHolding(bool pseudoTerminal) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != ready[1]) close(fd);
    const int master = pseudoTerminal ? posix_openpt(O_RDWR | O_NOCTTY) : 0;
    (void)!write(ready[1], master >= 0 ? "y" : "n", 1);
    close(ready[1]);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 'n';
  const bool told = read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  if (!told) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

// A terminal is a process that holds a pseudo-terminal's master side, whatever it is named; one that holds
// none is no terminal, and one that has ended is not known.
TEST(FocusedTerminal, AProcessHoldingAPseudoTerminalMasterIsATerminal) {
  for (const bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "holding a master side" : "holding none");
    const pid_t child = childHolding(holds);
    ASSERT_GT(child, 0);
    EXPECT_EQ(processHoldsPseudoTerminalMaster(child), holds);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(processHoldsPseudoTerminalMaster(child), std::nullopt) << "a process that has ended";
  }
  EXPECT_EQ(processHoldsPseudoTerminalMaster(0), std::nullopt);
}

// Descriptors as /proc lists them: devpts's own multiplexer counts, a terminal's other side does not.
TEST(FocusedTerminal, TheMultiplexerIsKnownUnderEitherName) {
  const fs::path proc = fs::path(testing::TempDir()) / ("proc-" + std::to_string(getpid()));
  fs::remove_all(proc);
  const struct {
    long pid;
    const char* targets[3];
    bool holds;
  } processes[] = {
      {10, {"/dev/pts/ptmx", "/dev/null", nullptr}, true},
      {11, {"socket:[1234]", "/dev/ptmx", nullptr}, true},
      {12, {"/dev/pts/3", "/dev/ptmx (deleted)", "/home/user/ptmx"}, false},
      {13, {nullptr}, false},
  };
  for (const auto& process : processes) {
    const fs::path fd = proc / std::to_string(process.pid) / "fd";
    fs::create_directories(fd);
    int n = 0;
    for (const char* target : process.targets)
      if (target != nullptr) fs::create_symlink(target, fd / std::to_string(n++));
    EXPECT_EQ(processHoldsPseudoTerminalMaster(process.pid, proc.string()), process.holds) << process.pid;
  }
  EXPECT_EQ(processHoldsPseudoTerminalMaster(14, proc.string()), std::nullopt);
  fs::remove_all(proc);
}

// The focused view in a layout tree as sway 1.7 answers GET_TREE (trimmed to the fields read, with one of
// each kind of node): a tiled view, a floating one, an X window (no application id), and the focus on a
// workspace that holds no view.
TEST(FocusedTerminal, SwaysTreeNamesTheFocusedViewsProcess) {
  const auto tree = [](const char* focusedName) {
    const auto node = [focusedName](const char* name, const char* type, const char* rest) {
      return std::string(R"({"name":")") + name + R"(","type":")" + type + R"(","focused":)" +
             (std::string(name) == focusedName ? "true" : "false") + rest;
    };
    return node("root", "root", R"(,"nodes":[)") + node("__i3", "output", R"(,"nodes":[]},)") +
           node("HEADLESS-1", "output", R"(,"nodes":[)") + node("1", "workspace", R"(,"nodes":[)") +
           node("term", "con", R"(,"pid":4242,"app_id":"dropdown","shell":"xdg_shell","nodes":[]},)") +
           node("x-editor", "con", R"(,"pid":4343,"app_id":null,"shell":"xwayland","nodes":[]}],)") +
           R"("floating_nodes":[)" +
           node("float", "floating_con", R"(,"pid":4444,"app_id":"org.kde.konsole","nodes":[]}]},)") +
           node("2", "workspace", R"(,"nodes":[],"floating_nodes":[]}]}]})");
  };
  const struct {
    const char* focused;
    std::optional<long> pid;
    const char* appId;
  } cases[] = {
      {"term", 4242, "dropdown"}, {"x-editor", 4343, ""},     {"float", 4444, "org.kde.konsole"},
      {"2", std::nullopt, ""},    {"root", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focused);
    const auto view = focusedViewInSwayTree(tree(c.focused));
    ASSERT_EQ(view.has_value(), c.pid.has_value());
    if (!view) continue;
    EXPECT_EQ(view->pid, *c.pid);
    EXPECT_EQ(view->appId, c.appId);
  }
  EXPECT_EQ(focusedViewInSwayTree("not a tree"), std::nullopt);
  EXPECT_EQ(focusedViewInSwayTree(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
}

// Where sway does not answer, a capture waits for it no longer than it was told; where no socket is there,
// not at all.
TEST(FocusedTerminal, ASwayThatDoesNotAnswerCostsTheDeadlineAtMost) {
  const std::string path = testing::TempDir() + "/sway-ipc." + std::to_string(getpid()) + ".sock";
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(askSwayForFocusedView(path, std::chrono::milliseconds(150)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  close(listener);
  unlink(path.c_str());
  EXPECT_EQ(askSwayForFocusedView(path, std::chrono::seconds(10)), std::nullopt);
  EXPECT_EQ(askSwayForFocusedView("", std::chrono::seconds(10)), std::nullopt);
}

}  // namespace
}  // namespace platform
