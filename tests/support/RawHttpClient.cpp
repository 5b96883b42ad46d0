#include "tests/support/RawHttpClient.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvelle::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

int connectTo(const Endpoint& endpoint, bool blocking) {
  const bool local = !endpoint.socket.empty();
  const int fd =
      ::socket(local ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  int result = 0;
  if (local) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.socket.c_str(), sizeof(address.sun_path) - 1);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  if (result != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<int> exchange(int fd, const std::string& text, std::chrono::milliseconds limit,
                            bool thenClose) {
  const auto deadline = Clock::now() + limit;
  const auto left = [&] {
    return static_cast<int>(std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
  };
  std::size_t sent = 0;
  while (sent < text.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) <= 0) return std::nullopt;
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (errno != EAGAIN)
      return std::nullopt;
  }
  if (thenClose) ::shutdown(fd, SHUT_WR);
  std::string reply;
  while (true) {
    const auto end = reply.find("\r\n\r\n");
    if (end != std::string::npos && reply.starts_with("HTTP/1.1 ")) {
      std::size_t length = 0;
      if (const auto at = reply.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(reply.substr(at + 16));
      if (reply.size() >= end + 4 + length) return std::stoi(reply.substr(9, 3));
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left()) <= 0) return std::nullopt;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return std::nullopt;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<int> ask(const Endpoint& endpoint, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  int fd = -1;
  while ((fd = connectTo(endpoint)) < 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (fd < 0) return std::nullopt;
  const auto status =
      exchange(fd, text, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  ::close(fd);
  return status;
}

void raiseFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

SlowClients::SlowClients(Endpoint endpoint, std::size_t count)
    : endpoint_(std::move(endpoint)), slots_(count) {
  thread_ = std::thread([this] { run(); });
}

SlowClients::~SlowClients() {
  stop_ = true;
  thread_.join();
  for (auto& slot : slots_)
    if (slot.fd >= 0) ::close(slot.fd);
}

bool SlowClients::waitUntilOpen(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = Clock::now() + limit;
  while (open_ < count && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return open_ >= count;
}

void SlowClients::run() {
  static const std::string start = "GET /lookup/house HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
  while (!stop_) {
    std::size_t open = 0;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.fd >= 0) {
        char byte;
        const ssize_t n = ::recv(slot.fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS)) {
          ::close(slot.fd);
          slot.fd = -1;
        }
      }
      if (slot.fd < 0) slot = Slot{connectTo(endpoint_), 0, now};
      if (slot.fd < 0) continue;
      ++open;
      if (i % 2 == 0 && now >= slot.next) {
        const char byte = slot.sent < start.size() ? start[slot.sent] : 'x';
        if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++slot.sent;
        slot.next = now + std::chrono::seconds(1);
      }
    }
    open_ = open;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quorvelle::test
