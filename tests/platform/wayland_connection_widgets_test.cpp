#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "tests/support/TestEnvironment.h"

namespace platform {
namespace {

// A compositor of libwayland's own, on a thread of its own, offering one seat. It takes the program's
// requests only once `answer` is set: until then it is a compositor that is still starting, or starved of
// CPU, whose socket accepts the connection and holds what is sent.
class SlowCompositor {
 public:
  explicit SlowCompositor(const std::string& path) : display_(wl_display_create()) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    EXPECT_EQ(wl_display_add_socket_fd(display_, fd), 0);
    wl_global_create(display_, &wl_seat_interface, 7, nullptr,
                     [](wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
                       wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
                     });
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stop_) {
        if (answer_) {
          wl_event_loop_dispatch(loop, 20);
          wl_display_flush_clients(display_);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
  }
  ~SlowCompositor() {
    stop_ = true;
    thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  void answer() { answer_ = true; }

 private:
  wl_display* display_;
  std::atomic<bool> answer_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct WaylandConnectionTest : testing::Test {
  WaylandConnectionTest() {
    previousDisplay_ = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    previousSink_ = setLogSink([this](LogLevel, std::string_view line) {
      std::lock_guard lock(linesMutex_);
      lines_.emplace_back(line);
      if (onLine) onLine(std::string(line));
    });
  }
  ~WaylandConnectionTest() override {
    setLogSink(std::move(previousSink_));
    if (previousDisplay_.empty())
      ::unsetenv("WAYLAND_DISPLAY");
    else
      ::setenv("WAYLAND_DISPLAY", previousDisplay_.c_str(), 1);
  }
  bool logged(const std::string& words) {
    std::lock_guard lock(linesMutex_);
    for (const auto& line : lines_)
      if (line.find(words) != std::string::npos) return true;
    return false;
  }

  quorvelle::test::TempDir folder;
  std::string socket = (folder.path() / "wayland-slow").string();
  SlowCompositor compositor{socket};
  std::function<void(const std::string&)> onLine;

 private:
  std::string previousDisplay_;
  LogSink previousSink_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

// A compositor that lists its globals only after the program has said it waits for it (a desktop still
// starting at login, a machine busy with other work) is used all the same: its seat is there.
TEST_F(WaylandConnectionTest, ACompositorThatListsItsGlobalsLateIsStillUsed) {
  onLine = [this](const std::string& line) {
    if (line.find("has not listed its globals") != std::string::npos) compositor.answer();
  };
  const auto connection =
      WaylandConnection::open({.notice = std::chrono::milliseconds(50), .limit = std::chrono::seconds(60)});
  ASSERT_NE(connection, nullptr) << "the program gave up on a compositor that answered late";
  EXPECT_GT(connection->offeredVersion("wl_seat"), 0u);
  EXPECT_NE(connection->seat(), nullptr);
  EXPECT_TRUE(logged("the compositor listed its globals after"));
  EXPECT_TRUE(connection->roundtrip(10000));
}

// One that never answers is given up on at the limit: the program goes on without it and says so.
TEST_F(WaylandConnectionTest, ACompositorThatNeverAnswersIsGivenUpOnAtTheLimit) {
  const auto connection = WaylandConnection::open(
      {.notice = std::chrono::milliseconds(20), .limit = std::chrono::milliseconds(200)});
  EXPECT_EQ(connection, nullptr);
  EXPECT_TRUE(logged("has not listed its globals"));
  EXPECT_TRUE(logged("going on without what only it tells"));
}

}  // namespace
}  // namespace platform
