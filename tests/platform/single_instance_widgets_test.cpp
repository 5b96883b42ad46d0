// One running copy per user and display, and the channel a later copy hands its request through: the lock,
// the hand-over to a copy that listens, and what happens when that copy ends or crashes.
#include "platform/linux/desktop/system/SocketSingleInstance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using quorvelle::test::waitUntil;

struct KeyCase {
  const char* name;
  const char* display;
  const char* wayland;
  std::optional<std::string> key;
};

class DisplayKey : public testing::TestWithParam<KeyCase> {};

// A display's names that mean the same display give the same key; every key is a safe file name part.
TEST_P(DisplayKey, NamesTheDisplay) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(SocketSingleInstance::displayKey(c.display, c.wayland), c.key);
}

const KeyCase kKeyCases[] = {
    {"local", ":0", nullptr, "x0"},
    {"screen_left_out", ":0.1", nullptr, "x0"},
    {"unix_is_local", "unix:3", "wayland-1", "x3"},
    {"remote_host", "example.org:10.0", nullptr, "example_org-x10"},
    {"x_display_wins", ":1", "wayland-0", "x1"},
    {"wayland_alone", nullptr, "wayland-1", "wayland-1"},
    {"wayland_by_path", "", "/run/user/1000/wayland-2", "wayland-2"},
    {"unsafe_characters", "../evil:0", nullptr, "___evil-x0"},
    {"no_display", nullptr, nullptr, std::nullopt},
    {"not_a_display", "nonsense", nullptr, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Cases, DisplayKey, testing::ValuesIn(kKeyCases), quorvelle::test::NamedCase());

class SingleInstanceTest : public testing::Test {
 protected:
  SingleInstanceTest() {
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all);
    place_ = {folder_ / "instance-x9.sock", folder_ / "instance-x9.lock"};
  }

  // Hands `request` over from another thread, as a later copy does from its own process, while this
  // thread's event loop serves the running copy.
  SocketSingleInstance::HandOver handOver(InstanceRequest request,
                                          std::chrono::milliseconds timeout = 5000ms) {
    auto result = std::async(std::launch::async,
                             [&] { return SocketSingleInstance::handOver(place_, request, timeout); });
    EXPECT_TRUE(
        waitUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, "the hand-over ended"));
    return result.get();
  }

  quorvelle::test::TempDir folder_;
  SocketSingleInstance::Place place_;
};

TEST_F(SingleInstanceTest, TheFirstCopyTakesTheRequestsOfLaterOnesInOrder) {
  SocketSingleInstance first(place_);
  ASSERT_TRUE(first.isFirst()) << first.error();
  std::vector<InstanceRequest> received;
  first.listen([&](InstanceRequest r) { received.push_back(r); });

  SocketSingleInstance second(place_);
  EXPECT_FALSE(second.isFirst());
  EXPECT_EQ(second.error(), "");
  // Only the user can enter the socket's folder, nor reach the socket itself.
  EXPECT_EQ(std::filesystem::status(place_.socket).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  EXPECT_EQ(handOver(InstanceRequest::translate), SocketSingleInstance::HandOver::delivered);
  EXPECT_EQ(handOver(InstanceRequest::refine), SocketSingleInstance::HandOver::delivered);
  EXPECT_EQ(handOver(InstanceRequest::showSettings), SocketSingleInstance::HandOver::delivered);
  EXPECT_EQ(received, (std::vector<InstanceRequest>{InstanceRequest::translate, InstanceRequest::refine,
                                                    InstanceRequest::showSettings}));
}

// A request that arrives while the copy is still starting (its event loop not yet running) is taken once
// it runs; the later copy waits for that instead of starting a second copy.
TEST_F(SingleInstanceTest, ACopyStillStartingTakesTheRequestOnceItListens) {
  SocketSingleInstance first(place_);
  ASSERT_TRUE(first.isFirst());
  auto result = std::async(std::launch::async, [&] {
    return SocketSingleInstance::handOver(place_, InstanceRequest::translate, 5000ms);
  });
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "answered before the copy listened";
  std::optional<InstanceRequest> received;
  first.listen([&](InstanceRequest r) { received = r; });
  ASSERT_TRUE(waitUntil([&] { return received.has_value(); }, "the request arrived"));
  EXPECT_EQ(result.get(), SocketSingleInstance::HandOver::delivered);
}

TEST_F(SingleInstanceTest, WhenTheCopyHasEndedNoneRunsAndTheNextIsFirst) {
  EXPECT_EQ(SocketSingleInstance::handOver(place_, InstanceRequest::translate, 1000ms),
            SocketSingleInstance::HandOver::noCopy);
  { SocketSingleInstance first(place_); }
  EXPECT_FALSE(std::filesystem::exists(place_.socket));
  EXPECT_EQ(SocketSingleInstance::handOver(place_, InstanceRequest::translate, 1000ms),
            SocketSingleInstance::HandOver::noCopy);
  SocketSingleInstance next(place_);
  EXPECT_TRUE(next.isFirst()) << next.error();
}

// The kernel lets go of a crashed copy's lock; its socket, left behind, is replaced by the next copy.
TEST_F(SingleInstanceTest, ACrashedCopyLeavesNoLockBehind) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SocketSingleInstance held(place_);
    const char mark = held.isFirst() ? '1' : '0';
    (void)!::write(ready[1], &mark, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(mark, '1');
  EXPECT_FALSE(SocketSingleInstance(place_).isFirst());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(place_.socket)) << "the crashed copy's socket is gone already";
  EXPECT_EQ(SocketSingleInstance::handOver(place_, InstanceRequest::translate, 1000ms),
            SocketSingleInstance::HandOver::noCopy);
  SocketSingleInstance next(place_);
  EXPECT_TRUE(next.isFirst()) << next.error();
  std::optional<InstanceRequest> received;
  next.listen([&](InstanceRequest r) { received = r; });
  EXPECT_EQ(handOver(InstanceRequest::refine), SocketSingleInstance::HandOver::delivered);
  EXPECT_EQ(received, InstanceRequest::refine);
}

// Anything but a known line is refused and reaches no handler; a client that never writes its line holds
// nothing up.
TEST_F(SingleInstanceTest, AnUnknownLineIsRefusedAndAQuietClientBlocksNothing) {
  SocketSingleInstance first(place_);
  ASSERT_TRUE(first.isFirst());
  int requests = 0;
  first.listen([&](InstanceRequest) { ++requests; });
  const auto connectRaw = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, place_.socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  };
  const int quiet = connectRaw();
  const int wrong = connectRaw();
  ASSERT_EQ(::write(wrong, "quit\n", 5), 5);
  std::string answer;
  ASSERT_TRUE(waitUntil(
      [&] {
        char buffer[16];
        const ssize_t got = ::recv(wrong, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
        return answer.find('\n') != std::string::npos;
      },
      "the answer to an unknown line"));
  EXPECT_EQ(answer, "unknown\n");
  EXPECT_EQ(handOver(InstanceRequest::translate), SocketSingleInstance::HandOver::delivered);
  EXPECT_EQ(requests, 1);
  ::close(wrong);
  ::close(quiet);
}

TEST(SingleInstancePlace, RefusesARuntimeFolderOthersCanEnter) {
  quorvelle::test::TempDir runtime;
  std::filesystem::create_directory(runtime / "quorvelle");
  std::filesystem::permissions(runtime / "quorvelle", std::filesystem::perms::owner_all |
                                                          std::filesystem::perms::group_read |
                                                          std::filesystem::perms::group_exec);
  const quorvelle::test::ScopedEnvironment environment{{"XDG_RUNTIME_DIR", runtime.path().string()},
                                                       {"DISPLAY", ":7"}};
  std::string error;
  EXPECT_FALSE(SocketSingleInstance::place(&error).has_value());
  EXPECT_NE(error.find("not a folder of this user's alone"), std::string::npos) << error;
  std::filesystem::permissions(runtime / "quorvelle", std::filesystem::perms::owner_all);
  const auto place = SocketSingleInstance::place(&error);
  ASSERT_TRUE(place.has_value()) << error;
  EXPECT_EQ(place->socket, runtime / "quorvelle" / "instance-x7.sock");
}

}  // namespace
}  // namespace platform
