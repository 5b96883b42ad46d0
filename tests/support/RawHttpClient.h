#pragma once

// A client of the backend's HTTP server that writes its requests as bytes, for tests and benchmarks that
// must send what no real client would (a byte a second, cut or changed requests) or hold many connections
// at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvelle::test {

// Where a client connects: the backend's Unix socket, or its TCP port on 127.0.0.1.
struct Endpoint {
  std::string socket;  // empty over TCP
  std::uint16_t port = 0;
};

// A connected socket, or -1. Unless `blocking`, the connect is not waited for (a full backlog would hold
// the caller up): the socket is non-blocking and may still be connecting.
int connectTo(const Endpoint& endpoint, bool blocking = false);

// Sends `text` on `fd` and reads one whole answer (headers and a Content-Length body) within `limit`: its
// status, or nothing. With `thenClose`, the sending side is shut once all is sent.
std::optional<int> exchange(int fd, const std::string& text, std::chrono::milliseconds limit,
                            bool thenClose = false);

// The same on a new connection, connecting again until `limit` has passed.
std::optional<int> ask(const Endpoint& endpoint, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// Raises this process's limit of open files (to 8192, or the hard limit) for many connections at once.
void raiseFileLimit();

// Keeps `count` connections open to the endpoint for as long as it lives: half send the start of a
// request a byte a second, half send nothing; a connection the backend closes is opened again.
class SlowClients {
 public:
  SlowClients(Endpoint endpoint, std::size_t count);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // How many are open now.
  std::size_t open() const { return open_; }
  // Waits until at least `count` are open or `limit` passes; whether they are.
  bool waitUntilOpen(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Slot {
    int fd = -1;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point next;
  };
  void run();

  Endpoint endpoint_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvelle::test
