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

// A terminal is a process that holds a pseudo-terminal's master side, whatever it is named: this process
// before and after it opens one, and a child that holds one it inherited.
TEST(FocusedTerminal, AProcessHoldingAPseudoTerminalMasterIsATerminal) {
  ASSERT_EQ(processHoldsPseudoTerminalMaster(getpid()), false);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  EXPECT_EQ(processHoldsPseudoTerminalMaster(getpid()), true);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(master);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(processHoldsPseudoTerminalMaster(getpid()), false) << "closed again";
  EXPECT_EQ(processHoldsPseudoTerminalMaster(child), true) << "the child still holds the master side";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(processHoldsPseudoTerminalMaster(child), std::nullopt) << "a process that has ended";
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
