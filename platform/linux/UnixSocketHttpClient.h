#pragma once

#include <memory>
#include <mutex>

#include "platform/HttpClient.h"

namespace platform {

// HttpClient for servers on a Unix socket (http+unix addresses only), such as the program's own backend,
// over plain sockets. What the program asks its backend then never opens libcurl, whose libraries and TLS
// set-up cost a user who only looks words up several MiB.
//
// One worker thread, started by the first send() or prepare(), drives every request with poll(). Each
// request has a connection of its own that closes with its reply ("Connection: close"), so a request is
// never sent twice. Replies are read by http-parser: a Content-Length body, a chunked one, or one that ends
// with the connection. Redirects come back as replies (a Location names another server, not this socket),
// and no content coding is asked for: an encoded reply fails as `badResponse`. Errors have the kinds the
// libcurl client gives: `cannotConnect` when nothing listens on the socket (or it is missing),
// `connectionLost` when the connection ends before a whole reply. send() may be called from any thread;
// destruction cancels what is in flight and joins the worker (call it from a thread that is not one of the
// completion executors' workers).
class UnixSocketHttpClient final : public HttpClient {
 public:
  UnixSocketHttpClient();
  ~UnixSocketHttpClient() override;
  UnixSocketHttpClient(const UnixSocketHttpClient&) = delete;
  UnixSocketHttpClient& operator=(const UnixSocketHttpClient&) = delete;

  void send(HttpRequest request, Executor& executor, HttpCompletion completion) override;
  // Starts the worker, so that the first request does not wait for the thread.
  void prepare() override { started(); }

 private:
  struct Impl;
  Impl* started();

  std::once_flag start_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
