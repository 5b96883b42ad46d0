// The Unix socket client under ThreadSanitizer: requests sent from several threads at once, some
// cancelled while they run, and the client ended with requests still in flight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/UnixSocketHttpClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Completions run on the client's worker; they only count what came back.
class DirectExecutor final : public platform::Executor {
 public:
  void post(platform::Job job) override { job(); }
};

TEST(UnixSocketHttpClientTsan, RequestsFromManyThreadsCancelsAndTheClientsEndMeetNoRace) {
  const fs::path folder = fs::path(testing::TempDir()) / ("unix-http-tsan-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  quorvelle::test::LoopbackHttpServer server(
      quorvelle::test::LoopbackHttpServer::UnixSocket{(folder / "s.sock").string()},
      [](const quorvelle::test::RecordedRequest& request) {
        auto reply = quorvelle::test::ScriptedReply::json(R"({"path":")" + request.path + R"("})");
        if (request.path.starts_with("/slow")) reply.delay = 2s;
        return reply;
      });
  DirectExecutor executor;
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  int cancelled = 0;
  const auto count = [&](const platform::HttpResult& result) {
    const std::lock_guard lock(mutex);
    if (result.ok() && result.status == 200) ++answered;
    if (!result.ok() && result.error->kind == platform::HttpErrorKind::cancelled) ++cancelled;
    changed.notify_all();
  };

  std::optional<platform::UnixSocketHttpClient> client(std::in_place);
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        platform::HttpRequest request;
        request.url = server.baseURL() + (i % 5 == 4 ? "/slow/" : "/fast/") + std::to_string(t * kEach + i);
        request.timeout = 30s;
        const bool cancel = i % 5 == 4;
        const platform::CancelToken token = request.cancel;
        client->send(std::move(request), executor, count);
        if (cancel) token.cancel();
      }
    });
  }
  for (auto& sender : senders) sender.join();
  constexpr int kCancelled = kThreads * kEach / 5;
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return answered + cancelled == kThreads * kEach; }));
    EXPECT_EQ(answered, kThreads * kEach - kCancelled);
    EXPECT_EQ(cancelled, kCancelled);
  }

  // Ended while slow requests run: each comes back cancelled, from the worker, before the client is gone.
  for (int i = 0; i < 3; ++i) {
    platform::HttpRequest request;
    request.url = server.baseURL() + "/slow/end";
    client->send(std::move(request), executor, count);
  }
  const auto ending = [&] {
    int arrived = 0;
    for (const auto& request : server.requests()) arrived += request.path == "/slow/end" ? 1 : 0;
    return arrived;
  };
  EXPECT_TRUE(quorvelle::test::waitUntil([&] { return ending() == 3; }, "the three slow requests arrived"));
  client.reset();
  const std::lock_guard lock(mutex);
  EXPECT_EQ(cancelled, kCancelled + 3);
  server.stop();
  fs::remove_all(folder);
}

}  // namespace
