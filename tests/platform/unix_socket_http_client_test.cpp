#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/UnixSocketHttpClient.h"
#include "tests/platform/HttpFailures.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadNames.h"
#include "tests/support/WaitingExecutor.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace {

using platform::HttpErrorKind;
using platform::HttpRequest;
using platform::HttpResult;
using quorvelle::test::expectFailures;
using quorvelle::test::HttpFailure;
using quorvelle::test::httpFailuresOfEveryClient;
using quorvelle::test::LoopbackHttpServer;
using quorvelle::test::ScriptedReply;
using quorvelle::test::WaitingExecutor;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// A server of the test's own on a Unix socket in a private folder, and the client under test.
class UnixSocketHttpClientTest : public testing::Test {
 protected:
  ~UnixSocketHttpClientTest() override {
    server.stop();
    fs::remove_all(folder);
  }

  HttpResult run(HttpRequest request) {
    std::optional<HttpResult> result;
    client->send(std::move(request), executor, [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    return result.value_or(HttpResult());
  }

  HttpRequest get(const std::string& path, std::chrono::milliseconds timeout = 5s) const {
    HttpRequest request;
    request.url = server.baseURL() + path;
    request.timeout = timeout;
    return request;
  }

  static ScriptedReply raw(std::string bytes) {
    ScriptedReply reply;
    reply.action = ScriptedReply::Action::raw;
    reply.body = std::move(bytes);
    return reply;
  }

  static fs::path emptyFolder() {
    const fs::path folder = fs::path(testing::TempDir()) / ("unix-http-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  const fs::path folder = emptyFolder();
  LoopbackHttpServer server{LoopbackHttpServer::UnixSocket{(folder / "s.sock").string()}};
  WaitingExecutor executor;
  std::optional<platform::UnixSocketHttpClient> client{std::in_place};
};

// The request goes out as the caller formed it (method, path and query, headers, body with its length),
// and the reply comes back whole, whatever its status and however its body is framed.
TEST_F(UnixSocketHttpClientTest, SendsTheRequestAndKeepsTheReplyHoweverItIsFramed) {
  HttpRequest post = get("/translate?accent=uk");
  post.method = "POST";
  post.headers.set("Content-Type", "application/json");
  post.body = R"({"text":"house"})";
  server.enqueue(ScriptedReply::json(R"({"translated":"casa"})", 201));
  const HttpResult posted = run(post);
  ASSERT_TRUE(posted.ok()) << posted.error->message;
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.headers.get("content-type"), "application/json");
  EXPECT_EQ(posted.body, R"({"translated":"casa"})");
  EXPECT_EQ(posted.finalURL, post.url);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/translate?accent=uk");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Content-Length"), std::to_string(post.body.size()));
  EXPECT_EQ(request.body, post.body);

  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string body;
    int status;
  };
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "http://elsewhere.example/"}};
  const Case cases[] = {
      {"chunked",
       raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"), "abcde",
       200},
      {"to the end of the connection", raw("HTTP/1.1 200 OK\r\n\r\nuntil closed"), "until closed", 200},
      {"after an interim reply",
       raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), "ok", 200},
      {"an error status", ScriptedReply::json(R"({"error":"busy"})", 503), R"({"error":"busy"})", 503},
      {"a redirect, handed back", redirect, "", 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.reply);
    const HttpResult result = run(get("/x"));
    ASSERT_TRUE(result.ok()) << result.error->message;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }

  HttpRequest head = get("/health");
  head.method = "HEAD";
  server.enqueue(raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"));
  const HttpResult headed = run(head);
  ASSERT_TRUE(headed.ok()) << headed.error->message;
  EXPECT_EQ(headed.headers.get("Content-Length"), "1000");
}

TEST_F(UnixSocketHttpClientTest, FailuresHaveTheKindsTheLibcurlClientGives) {
  // A socket file nobody listens on any more, as a backend that was killed leaves it.
  const std::string stale = (folder / "stale.sock").string();
  const int bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, stale.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(bound);
  const auto to = [](const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = 5s;
    return request;
  };
  const auto at = [&](const std::string& socket, const std::string& path) {
    return to(platform::unixSocketURL(socket) + path);
  };
  HttpRequest badHeader = get("/x");
  badHeader.headers.set("X-Word", "house\r\nX-Injected: 1");

  std::vector<HttpFailure> cases = httpFailuresOfEveryClient(
      [&](const std::string& path, std::chrono::milliseconds timeout) { return get(path, timeout); });
  cases.insert(
      cases.end(),
      {
          {"no socket file", {}, at((folder / "none.sock").string(), "/"), HttpErrorKind::cannotConnect},
          {"nobody listening", {}, at(stale, "/"), HttpErrorKind::cannotConnect},
          {"a TCP address", {}, to("http://127.0.0.1:1/x"), HttpErrorKind::badURL},
          {"a relative socket", {}, to("http+unix://relative/x"), HttpErrorKind::badURL},
          {"a header with a line break", {}, badHeader, HttpErrorKind::other},
          {"an encoding not asked for",
           {raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde")},
           get("/x"),
           HttpErrorKind::badResponse},
      });
  expectFailures(cases, server, [&](HttpRequest request) { return run(std::move(request)); });
  // Nothing went out for the requests refused before sending: only those with a scripted reply arrived.
  EXPECT_EQ(server.requests().size(), 13u);
}

// A cancelled token ends a request at once, running or not yet started; ending the client ends what is
// in flight as cancelled, and every completion still runs once.
TEST_F(UnixSocketHttpClientTest, CancellingOrEndingTheClientEndsRequestsInFlight) {
  ScriptedReply hang;
  hang.action = ScriptedReply::Action::hang;
  server.enqueue(hang);
  HttpRequest running = get("/hang", 30s);
  std::optional<HttpResult> result;
  client->send(running, executor, [&](HttpResult r) { result = std::move(r); });
  ASSERT_TRUE(server.waitForRequests(1));
  running.cancel.cancel();
  ASSERT_TRUE(executor.runUntil([&] { return result.has_value(); }));
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error->kind, HttpErrorKind::cancelled);

  HttpRequest unstarted = get("/never", 30s);
  unstarted.cancel.cancel();
  const HttpResult refused = run(unstarted);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, HttpErrorKind::cancelled);

  server.enqueue(hang);
  server.enqueue(hang);
  std::vector<HttpResult> ended;
  for (int i = 0; i < 2; ++i) {
    client->send(get("/hang", 30s), executor, [&](HttpResult r) { ended.push_back(std::move(r)); });
  }
  ASSERT_TRUE(server.waitForRequests(3));
  client.reset();
  ASSERT_TRUE(executor.runUntil([&] { return ended.size() == 2; }));
  for (const auto& r : ended) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->kind, HttpErrorKind::cancelled);
  }
}

// Many requests at once are answered side by side, each with its own reply, and the worker has a name
// of its own once readied, before any request.
TEST_F(UnixSocketHttpClientTest, OverlappingRequestsAreAnsweredSideBySide) {
  platform::UnixSocketHttpClient readied;
  readied.prepare();
  EXPECT_TRUE(quorvelle::test::waitUntil(
      [] {
        return quorvelle::test::threadNames("quorvelle-local") == std::vector<std::string>{"quorvelle-local"};
      },
      "the client's worker running"));

  server.setHandler([](const quorvelle::test::RecordedRequest& request) {
    ScriptedReply reply = ScriptedReply::json(request.path);
    // The first ones wait, so that the later ones overtake them.
    if (request.path < "/10") reply.delay = 50ms;
    return reply;
  });
  constexpr int kRequests = 40;
  std::vector<std::optional<HttpResult>> results(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    readied.send(get("/" + std::to_string(i)), executor, [&, i](HttpResult r) { results[i] = std::move(r); });
  }
  ASSERT_TRUE(executor.runUntil([&] {
    return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
  }));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(results[i]->ok()) << i << ": " << results[i]->error->message;
    EXPECT_EQ(results[i]->body, "/" + std::to_string(i));
  }
}

// A server whose queue of connections is full: the request waits for a place, then is answered.
TEST_F(UnixSocketHttpClientTest, ARequestWaitsForAPlaceInTheServersFullQueue) {
  const std::string path = (folder / "full.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto* where = reinterpret_cast<const sockaddr*>(&address);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, where, sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Connections nobody accepts yet, until one finds no room.
  std::vector<int> queued;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, where, sizeof address) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    queued.push_back(fd);
    ASSERT_LT(queued.size(), 64u);
  }

  std::optional<HttpResult> result;
  HttpRequest request;
  request.url = platform::unixSocketURL(path) + "/lookup/house";
  request.timeout = 10s;
  client->send(std::move(request), executor, [&](HttpResult r) { result = std::move(r); });
  // The queue empties; the request's connection comes in turn and is answered.
  std::thread server([&] {
    for (std::size_t i = 0; i <= queued.size(); ++i) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string received;
      char buffer[512];
      while (received.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
      if (received.starts_with("GET /lookup/house ")) {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhouse";
        [[maybe_unused]] const auto sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  });
  for (const int fd : queued) ::close(fd);
  EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  ::close(listener);
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->ok()) << result->error->message;
  EXPECT_EQ(result->body, "house");
}

}  // namespace
