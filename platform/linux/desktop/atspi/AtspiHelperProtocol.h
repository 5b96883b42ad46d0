#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform::atspi_helper {

// Requests: 'R' (read the focused selection), 'W' + text (replace the selection read last), 'M' (whether
// the menu bar of the active window has the keyboard focus). Answers: 'T' + text, 'Y', 'N' (nothing, or
// refused), 'U' (to 'M': no accessibility bus, or no application on it has an active window); to 'R', first
// 'A' + the focused application ("name", then "\nterminal" when its focused element is a terminal, "\ntext"
// when it is another element with text; empty when none on the bus is active).
// The socket between the program and its helper: frames of one byte of kind, four of length (host order:
// the same machine), then the bytes.
inline bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // A helper or program that went away is an error here, not a SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool writeFrame(int fd, char kind, const std::string& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  char header[5] = {kind};
  std::memcpy(header + 1, &length, 4);
  return writeAll(fd, header, 5) && writeAll(fd, payload.data(), payload.size());
}

// Reads `size` bytes before `deadline` (none: no deadline).
inline bool readAll(int fd, char* data, std::size_t size,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  while (size > 0) {
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline std::optional<std::pair<char, std::string>> readFrame(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  char header[5];
  if (!readAll(fd, header, 5, deadline)) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, header + 1, 4);
  if (length > (64u << 20)) return std::nullopt;
  std::string payload(length, '\0');
  if (!readAll(fd, payload.data(), length, deadline)) return std::nullopt;
  return std::pair{header[0], std::move(payload)};
}

}  // namespace platform::atspi_helper
