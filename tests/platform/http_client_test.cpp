#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/CurlHttpClient.h"
#include "tests/platform/HttpFailures.h"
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

class HttpClientTest : public testing::Test {
 protected:
  HttpResult run(HttpRequest request) {
    std::optional<HttpResult> result;
    client.send(std::move(request), executor, [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(executor.runUntil([&] { return result.has_value(); }));
    return result.value_or(HttpResult());
  }

  static HttpRequest get(const std::string& url, std::chrono::milliseconds timeout = 5s) {
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    return request;
  }

  LoopbackHttpServer server;
  WaitingExecutor executor;
  platform::CurlHttpClient client;
};

TEST_F(HttpClientTest, SendsTheRequestAndKeepsStatusHeadersAndBodyOfAnyStatus) {
  ScriptedReply reply = ScriptedReply::json(R"({"oops":1})", 500);
  reply.headers.emplace_back("Retry-After", "120");
  server.enqueue(reply);

  HttpRequest request = get(server.baseURL() + "/i/v1/logs?token=a%2Bb");
  request.method = "POST";
  request.headers.set("Content-Type", "application/json; charset=utf-8");
  request.headers.set("X-Custom", "1");
  request.body = std::string("{\"a\":\"\0b\"}", 10);  // bodies are bytes, NUL included
  const HttpResult result = run(request);

  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.headers.get("retry-after"), "120");
  EXPECT_EQ(result.body, R"({"oops":1})");
  ASSERT_TRUE(server.waitForRequests(1));
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/i/v1/logs");
  EXPECT_EQ(seen.query, "token=a%2Bb");
  EXPECT_EQ(seen.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen.header("X-Custom"), "1");
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
  EXPECT_EQ(seen.body, request.body);
}

// The transport's thread starts with the first request. Made from an analytics queue's thread, it must not
// pass for one of that queue's: the tests, and people reading `ps -L`, tell the analytics threads by name.
TEST_F(HttpClientTest, TheTransportsThreadHasANameOfItsOwn) {
  server.enqueue(ScriptedReply::json("{}"));
  std::optional<HttpResult> result;
  std::thread caller([&] {
    pthread_setname_np(pthread_self(), "com.dizizoz.cal");
    client.send(get(server.baseURL() + "/"), executor, [&](HttpResult r) { result = std::move(r); });
  });
  caller.join();
  ASSERT_TRUE(executor.runUntil([&] { return result.has_value(); }));
  EXPECT_EQ(quorvelle::test::threadNames("com.dizizoz"), std::vector<std::string>{});
  EXPECT_EQ(quorvelle::test::threadNames("quorvelle-http"), std::vector<std::string>{"quorvelle-http"});
}

// Readied once start-up is done, the transport has its thread and libcurl before the first request, which
// then leaves at once.
TEST_F(HttpClientTest, PreparingOpensTheTransportBeforeAnyRequest) {
  const auto libcurlMapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libcurl.so") != std::string::npos) return true;
    }
    return false;
  };
  client.prepare();
  const auto deadline = std::chrono::steady_clock::now() + quorvelle::test::kStateDeadline;
  while ((quorvelle::test::threadNames("quorvelle-http").empty() || !libcurlMapped()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(quorvelle::test::threadNames("quorvelle-http"), std::vector<std::string>{"quorvelle-http"});
  EXPECT_TRUE(libcurlMapped());
  EXPECT_TRUE(server.requests().empty());

  client.prepare();  // once is enough; again changes nothing
  server.enqueue(ScriptedReply::json("{}"));
  EXPECT_EQ(run(get(server.baseURL() + "/")).status, 200);
  EXPECT_EQ(quorvelle::test::threadNames("quorvelle-http").size(), 1u);
}

TEST_F(HttpClientTest, HeadersWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"X-Id", "1\r\nX-Injected: yes"},
      {"X-Id", "1\nX-Injected: yes"},
      {"X-Injected: yes\r\nX-Id", "1"},
      {"X-Id", std::string("1\0X", 3)},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name + "=" + value);
    HttpRequest request = get(server.baseURL() + "/x");
    request.headers.set(name, value);
    const HttpResult result = run(request);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->kind, HttpErrorKind::other);
  }
  server.enqueue(ScriptedReply::json("{}", 200));
  EXPECT_TRUE(run(get(server.baseURL() + "/after")).ok());
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().at(0).path, "/after");
}

TEST_F(HttpClientTest, MethodsOtherThanGetAndPostCarryTheirBody) {
  HttpRequest request = get(server.baseURL() + "/api/push_subscriptions/");
  request.method = "DELETE";
  request.body = "{}";
  server.enqueue(ScriptedReply::json("{}"));
  ASSERT_TRUE(run(request).ok());
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.body, "{}");
}

TEST_F(HttpClientTest, DecodesGzipRepliesAndSendsCompressedBodiesUntouched) {
  static const char kGzipHello[] =
      "\x1f\x8b\x08\x00\x69\xd3\x19\x6b\x02\xff\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x00\x00\x4a\x9b"
      "\xb1\x5c"
      "\x0b\x00\x00\x00";
  const std::string gzipped(kGzipHello, sizeof kGzipHello - 1);
  ScriptedReply reply;
  reply.headers = {{"Content-Encoding", "gzip"}};
  reply.body = gzipped;
  server.enqueue(reply);

  HttpRequest request = get(server.baseURL() + "/batch");
  request.method = "POST";
  request.headers.set("Content-Encoding", "gzip");
  request.headers.set("Accept-Encoding", "gzip");
  request.body = gzipped;
  const HttpResult result = run(request);

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.body, "hello, gzip");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.body, gzipped);
  EXPECT_EQ(seen.header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
}

TEST_F(HttpClientTest, TransferFailuresHaveDistinctKinds) {
  const auto redirect = [](const std::string& location) {
    ScriptedReply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
  };
  const ScriptedReply loop = redirect("/loop");
  const auto raw = [](std::string bytes) {
    ScriptedReply reply;
    reply.action = ScriptedReply::Action::raw;
    reply.body = std::move(bytes);
    return reply;
  };

  const std::string closedPort = LoopbackHttpServer::closedBaseURL();

  HttpRequest loopRequest = get(server.baseURL() + "/loop");
  loopRequest.maxRedirects = 3;
  HttpRequest gzipRequest = get(server.baseURL() + "/gzip");
  gzipRequest.headers.set("Accept-Encoding", "gzip");
  std::vector<HttpFailure> cases =
      httpFailuresOfEveryClient([&](const std::string& path, std::chrono::milliseconds timeout) {
        return get(server.baseURL() + path, timeout);
      });
  cases.insert(cases.end(),
               {
                   {"nobody listening", {}, get(closedPort + "/"), HttpErrorKind::cannotConnect},
                   {"unknown host", {}, get("http://no-such-host.invalid/"), HttpErrorKind::hostNotFound},
                   {"TLS to a plain server",
                    {},
                    get("https://127.0.0.1:" + std::to_string(server.port()) + "/"),
                    HttpErrorKind::tls},
                   {"not http", {}, get("ftp://127.0.0.1/file"), HttpErrorKind::badURL},
                   {"no scheme", {}, get("127.0.0.1/file"), HttpErrorKind::badURL},
                   {"redirect to ftp",
                    {redirect("ftp://127.0.0.1/file")},
                    get(server.baseURL() + "/garbled"),
                    HttpErrorKind::badURL},
                   {"redirect loop", {loop, loop, loop, loop}, loopRequest, HttpErrorKind::tooManyRedirects},
                   {"gzip body that is not gzip",
                    {raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde")},
                    gzipRequest,
                    HttpErrorKind::badResponse},
               });
  expectFailures(cases, server, [&](HttpRequest request) { return run(std::move(request)); });
  EXPECT_STREQ(platform::toString(HttpErrorKind::tooManyRedirects), "too many redirects");
  EXPECT_STREQ(platform::toString(HttpErrorKind::badResponse), "bad response");

  // The loop's last hop is kept, and the limit itself is not an error.
  server.enqueue(loop);
  server.enqueue(loop);
  server.enqueue(loop);
  server.enqueue(loop);
  const size_t before = server.requests().size();
  const HttpResult looped = run(loopRequest);
  EXPECT_EQ(looped.status, 302);
  EXPECT_EQ(server.requests().size(), before + 4);
  for (int i = 0; i < 3; ++i) server.enqueue(loop);
  server.enqueue(ScriptedReply::json("{}"));
  const HttpResult arrived = run(loopRequest);
  ASSERT_TRUE(arrived.ok()) << arrived.error->message;
  EXPECT_EQ(arrived.status, 200);
}

// libcurl sends a request again by itself when a connection it took from its pool closes before any
// reply. The server may have acted on it by then: a POST (a billed call, perhaps) is never sent twice;
// it fails instead. GETs may be sent again. Keep-alive stays for the normal case.
TEST_F(HttpClientTest, APostIsNeverSentTwiceWhenAReusedConnectionHangsUp) {
  HttpRequest post = get(server.baseURL() + "/refine");
  post.method = "POST";
  post.body = R"({"text":"x"})";
  for (int i = 0; i < 2; ++i) server.enqueue(ScriptedReply::json("{}"));
  ASSERT_TRUE(run(post).ok());
  ASSERT_TRUE(run(post).ok());
  ASSERT_TRUE(server.waitForRequests(2));
  EXPECT_EQ(server.requests().at(1).connection, server.requests().at(0).connection) << "keep-alive";

  ScriptedReply hangUp;
  hangUp.action = ScriptedReply::Action::drop;
  for (int i = 0; i < 3; ++i) server.enqueue(hangUp);
  const HttpResult result = run(post);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error->kind, HttpErrorKind::connectionLost) << result.error->message;
  EXPECT_FALSE(server.waitForRequests(4, 300ms))
      << "the POST was sent " << server.requests().size() - 2 << " times";
}

TEST_F(HttpClientTest, CancellingEndsARunningOrUnstartedTransfer) {
  ScriptedReply hang;
  hang.action = ScriptedReply::Action::hang;
  server.enqueue(hang);

  HttpRequest running = get(server.baseURL() + "/hang", 60s);
  const platform::CancelToken token = running.cancel;
  std::optional<HttpResult> result;
  client.send(running, executor, [&](HttpResult r) { result = std::move(r); });
  ASSERT_TRUE(server.waitForRequests(1));
  token.cancel();
  ASSERT_TRUE(executor.runUntil([&] { return result.has_value(); }, 5s));
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error->kind, HttpErrorKind::cancelled);

  HttpRequest early = get(server.baseURL() + "/never");
  early.cancel.cancel();
  const HttpResult second = run(early);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error->kind, HttpErrorKind::cancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, DestroyingTheClientDeliversCancelledForTransfersInFlight) {
  ScriptedReply hang;
  hang.action = ScriptedReply::Action::hang;
  server.enqueue(hang);
  std::optional<HttpResult> result;
  {
    platform::CurlHttpClient shortLived;
    shortLived.send(get(server.baseURL() + "/hang", 60s), executor,
                    [&](HttpResult r) { result = std::move(r); });
    ASSERT_TRUE(server.waitForRequests(1));
  }
  ASSERT_TRUE(executor.runUntil([&] { return result.has_value(); }));
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error->kind, HttpErrorKind::cancelled);
}

// A redirect never turns a request into another one: 307 and 308 take the same method and body to the new
// place, 301, 302 and 303 are followed by GET and HEAD only, and any other request gets them back as its
// answer. Headers meant for one host never follow a redirect to another.
TEST_F(HttpClientTest, RedirectsKeepTheMethodAndBodyOrComeBackAsTheAnswer) {
  const std::string sameHost = server.baseURL();
  const std::string otherHost = "http://localhost:" + std::to_string(server.port());
  server.setHandler([&](const quorvelle::test::RecordedRequest& r) {
    ScriptedReply reply;
    const auto redirect = [&](int status, std::string location) {
      reply.status = status;
      reply.headers = {{"Location", std::move(location)}};
    };
    if (r.path == "/moved") {
      redirect(301, "/landing");
    } else if (r.path == "/found") {
      redirect(302, "/landing");
    } else if (r.path == "/see-other") {
      redirect(303, "/landing");
    } else if (r.path == "/temporary") {
      redirect(307, otherHost + "/landing");
    } else if (r.path == "/same-host") {
      redirect(308, sameHost + "/landing");
    } else {
      reply.body = "landed";
    }
    return reply;
  });

  struct Case {
    const char* method;
    const char* path;
    int status;       // of the answer the caller gets
    bool followed;    // the landing page was asked for, with the same method and body
    bool customKept;  // on the landing request
  };
  const Case cases[] = {
      {"POST", "/moved", 301, false, false},     {"POST", "/found", 302, false, false},
      {"POST", "/see-other", 303, false, false}, {"DELETE", "/see-other", 303, false, false},
      {"POST", "/temporary", 200, true, false},  {"POST", "/same-host", 200, true, true},
      {"GET", "/see-other", 200, true, true},    {"GET", "/moved", 200, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const size_t before = server.requests().size();
    HttpRequest request = get(sameHost + c.path);
    request.method = c.method;
    if (request.method != "GET") request.body = "payload";
    request.headers.set("X-Secret", "s");
    request.stripOnCrossHostRedirect = {"x-secret"};
    const HttpResult result = run(request);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.status, c.status);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + (c.followed ? 2 : 1));
    if (!c.followed) {
      EXPECT_EQ(result.headers.get("Location"), "/landing");
      continue;
    }
    EXPECT_EQ(result.body, "landed");
    EXPECT_TRUE(result.finalURL.ends_with("/landing"));
    const auto& landing = requests.back();
    EXPECT_EQ(landing.path, "/landing");
    EXPECT_EQ(landing.method, c.method);
    EXPECT_EQ(landing.body, request.body);
    EXPECT_EQ(landing.header("X-Secret").has_value(), c.customKept);
  }

  HttpRequest noFollow = get(sameHost + "/see-other");
  noFollow.maxRedirects = 0;
  const HttpResult result = run(noFollow);
  EXPECT_EQ(result.status, 303);
  EXPECT_EQ(result.headers.get("Location"), "/landing");
}

// A scheme change counts as leaving the host: headers meant for an HTTPS host must not go on over plain
// HTTP (nor the other way). Ports do not count.
TEST(RedirectLeavesHost, ComparesSchemeAndHostButNotPort) {
  struct Case {
    const char* from;
    const char* to;
    bool leaves;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/a", "http://127.0.0.1:2/b", false},
      {"https://us.i.example.com/batch", "https://us.i.example.com/v2/batch?x=1", false},
      {"HTTPS://us.i.example.com/", "https://us.i.example.com/x", false},
      {"https://us.i.example.com/batch", "http://us.i.example.com/batch", true},
      {"http://us.i.example.com/batch", "https://us.i.example.com/batch", true},
      {"https://us.i.example.com/", "https://eu.i.example.com/", true},
      {"https://us.i.example.com/", "https://us.i.example.com.evil.test/", true},
      {"not a url", "not a url", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(platform::redirectLeavesHost(c.from, c.to), c.leaves);
  }
}

TEST_F(HttpClientTest, OverlappingRequestsAllCompleteOnTheChosenExecutor) {
  server.setHandler([](const quorvelle::test::RecordedRequest& r) {
    ScriptedReply reply;
    reply.body = r.query;
    reply.delay = 5ms;
    return reply;
  });
  constexpr int kCount = 24;
  std::vector<std::optional<HttpResult>> results(kCount);
  int done = 0;
  const auto testThread = std::this_thread::get_id();
  for (int i = 0; i < kCount; ++i) {
    client.send(get(server.baseURL() + "/n?" + std::to_string(i)), executor, [&, i](HttpResult r) {
      EXPECT_EQ(std::this_thread::get_id(), testThread);
      results[i] = std::move(r);
      ++done;
    });
  }
  ASSERT_TRUE(executor.runUntil([&] { return done == kCount; }));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(results[i]->body, std::to_string(i));
}

}  // namespace

TEST(UnixSocketAddress, NamesTheSocketAsItsHostAndKeepsPathAndQuery) {
  EXPECT_EQ(platform::unixSocketURL("/run/user/1000/q b.sock"),
            "http+unix://%2Frun%2Fuser%2F1000%2Fq%20b.sock");
  struct Case {
    const char* url;
    std::optional<std::string> socket;
    std::string http;
  };
  const Case cases[] = {
      {"http+unix://%2Frun%2Fq.sock/lookup/a%20b?accent=uk", "/run/q.sock",
       "http://localhost/lookup/a%20b?accent=uk"},
      {"HTTP+UNIX://%2frun%2fq.sock", "/run/q.sock", "http://localhost/"},
      {"http+unix://%2Frun%2Fq.sock?x=1", "/run/q.sock", "http://localhost/?x=1"},
      {"http+unix://relative.sock/a", std::nullopt, ""},  // not an absolute path
      {"http+unix:///a", std::nullopt, ""},               // no socket
      {"http+unix://%2Fa%2", std::nullopt, ""},           // a cut escape
      {"http+unix://%2Fa%00b/x", std::nullopt, ""},       // a NUL would cut the path short
      {"http://127.0.0.1:1/a", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto target = platform::unixSocketTarget(c.url);
    ASSERT_EQ(target.has_value(), c.socket.has_value());
    if (!target) continue;
    EXPECT_EQ(target->socketPath, *c.socket);
    EXPECT_EQ(target->httpURL, c.http);
  }
}

// A server on a Unix socket is reached through the same client, and a malformed socket address fails as a
// bad URL without a connection to anywhere else.
TEST_F(HttpClientTest, ReachesAServerOnAUnixSocket) {
  const std::string folder = testing::TempDir() + "/unix-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/s.sock";
  ::unlink(path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string received;
  std::thread peer([&] {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(connection, buffer, sizeof(buffer));
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    [[maybe_unused]] const auto written = ::write(connection, reply.data(), reply.size());
    ::close(connection);
  });
  const HttpResult result = run(get(platform::unixSocketURL(path) + "/lookup/house?accent=uk"));
  peer.join();
  ::close(listener);
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(result.ok()) << result.error->message;
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "ok");
  EXPECT_TRUE(received.starts_with("GET /lookup/house?accent=uk HTTP/1.1\r\n")) << received;

  const HttpResult bad = run(get("http+unix://relative/x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error->kind, HttpErrorKind::badURL);
}
