#pragma once

// The failures both HTTP clients, libcurl's and the one for servers on a Unix socket, report with the
// same kinds: one table run against each.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpClient.h"
#include "tests/support/http/LoopbackHttpServer.h"

namespace quorvelle::test {

struct HttpFailure {
  const char* name;
  std::vector<ScriptedReply> replies;  // queued on the test's server before the request
  platform::HttpRequest request;
  platform::HttpErrorKind kind;
};

// A server that breaks off, says nothing in time or sends too much, and answers that are not HTTP.
// `get(path, timeout)` is the request for `path` on the test's server.
inline std::vector<HttpFailure> httpFailuresOfEveryClient(
    const std::function<platform::HttpRequest(const std::string&, std::chrono::milliseconds)>& get) {
  using namespace std::chrono_literals;
  using namespace std::string_literals;
  using platform::HttpErrorKind;
  ScriptedReply drop;
  drop.action = ScriptedReply::Action::drop;
  ScriptedReply truncate = ScriptedReply::json(R"({"translated":"casa"})");
  truncate.action = ScriptedReply::Action::truncate;
  ScriptedReply hang;
  hang.action = ScriptedReply::Action::hang;
  ScriptedReply huge;
  huge.body.assign(4096, 'x');
  platform::HttpRequest small = get("/huge", 5s);
  small.maxResponseBytes = 1000;
  const auto raw = [](std::string bytes) {
    ScriptedReply reply;
    reply.action = ScriptedReply::Action::raw;
    reply.body = std::move(bytes);
    return reply;
  };
  const platform::HttpRequest garbled = get("/garbled", 5s);
  return {
      {"dropped connection", {drop}, get("/drop", 5s), HttpErrorKind::connectionLost},
      {"truncated body", {truncate}, get("/cut", 5s), HttpErrorKind::connectionLost},
      {"no answer in time", {hang}, get("/hang", 200ms), HttpErrorKind::timedOut},
      {"body over the limit", {huge}, small, HttpErrorKind::responseTooLarge},
      {"unknown HTTP version",
       {raw("HTTP/9.9 200 OK\r\nContent-Length: 0\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
      {"no status line", {raw("garbage\r\n\r\n")}, garbled, HttpErrorKind::badResponse},
      {"status that is not a number",
       {raw("HTTP/1.1 abc\r\nContent-Length: 0\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
      // Two digits: curl 8.14 reads the first three of "1000" as an interim 100 and then waits for the final
      // status, which never comes (an empty reply), where 7.88 refused the line.
      {"status out of range",
       {raw("HTTP/1.1 99 X\r\nContent-Length: 0\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
      {"header without a colon",
       {raw("HTTP/1.1 200 OK\r\nNo colon\r\nContent-Length: 0\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
      {"NUL in a header",
       {raw("HTTP/1.1 200 OK\r\nX: a\0b\r\nContent-Length: 0\r\n\r\n"s)},
       garbled,
       HttpErrorKind::badResponse},
      {"negative length",
       {raw("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
      {"broken chunked framing",
       {raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n")},
       garbled,
       HttpErrorKind::badResponse},
  };
}

// Queues each failure's replies, sends its request through `run` and expects an error of its kind, with a
// message.
inline void expectFailures(const std::vector<HttpFailure>& failures, LoopbackHttpServer& server,
                           const std::function<platform::HttpResult(platform::HttpRequest)>& run) {
  for (const HttpFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    for (const auto& reply : failure.replies) server.enqueue(reply);
    const platform::HttpResult result = run(failure.request);
    if (result.ok()) {
      ADD_FAILURE() << "succeeded with status " << result.status;
      continue;
    }
    EXPECT_EQ(result.error->kind, failure.kind)
        << platform::toString(result.error->kind) << ": " << result.error->message;
    EXPECT_FALSE(result.error->message.empty());
  }
}

}  // namespace quorvelle::test
