#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend/service/Messages.h"

namespace quorvelle::backend {

// Binds the Unix socket at `path` for the user alone: its folder is made (mode 0700) when missing and
// must belong to the user and be closed to others; the socket is mode 0600. A lock beside it (PATH.lock,
// held until the process ends) lets one backend at a time bind it; a socket left by a backend that has ended
// is replaced. Throws std::runtime_error with a plain sentence when the folder belongs to someone else or is
// open to others, or when another backend already answers there (or holds the lock and does not answer).
int bindPrivateUnixSocket(const std::filesystem::path& path);
// Binds "HOST:PORT" over TCP, with Nagle's algorithm off (small answers are not held back). Throws
// std::runtime_error with a plain sentence.
int bindTcpSocket(const std::string& hostAndPort);
// "HOST:PORT" of a bound TCP socket (the port the system chose for port 0).
std::string boundTcpAddress(int fd);

// An HTTP/1.1 server (libmicrohttpd) on a socket bound by the caller, answering each request through the
// handler, which reads it once and gives its Work, on a small pool of threads. Bodies past 1 MiB are refused
// with 413 without being kept. With a token, a request without "Authorization: Bearer TOKEN" gets 401, except
// for the recordings (/audio, /recordings/). A server with a token is shared with others (over TCP); one
// without is the owner's private socket, whose requests are the owner's (Request::owner).
//
// Slow or idle clients cannot lock others out: a connection has kRequestSeconds from its opening, or from
// its last answer, to send a whole request (headers and body), and as long to take an answer; past that
// it is closed. Past kMaxConnections open connections (kMaxPerPeer from one TCP address), each new one
// closes the connection that has waited longest for a request of its own. A request being answered is
// never cut short.
//
// Work that is slow (sentences, online calls) is answered on threads of its own, so that the quick ones
// (lookups, words, recordings) never wait behind it.
class HttpServer {
 public:
  using Handler = std::function<Work(Request)>;
  static constexpr std::size_t kMaxBodyBytes = 1u << 20;
  static constexpr unsigned kRequestSeconds = 5;
  static constexpr std::size_t kMaxConnections = 2048;
  static constexpr std::size_t kMaxPerPeer = 1024;

  // Takes the listening socket `fd`. Throws std::runtime_error when the server cannot start.
  HttpServer(int fd, Handler handler, std::string token = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvelle::backend
