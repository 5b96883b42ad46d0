#include "platform/linux/desktop/wayland/SwayFocusedView.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/JsonDepth.h"

namespace platform {
namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof kMagic + 8;
constexpr std::uint32_t kGetTree = 4;
// A reply far larger than any desktop's tree is no answer to wait for.
constexpr std::uint32_t kMaxReply = 64u << 20;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` before `deadline`.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & events) != 0;
  }
}

bool sendAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveAll(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  while (size > 0) {
    if (!ready(fd, POLLIN, deadline)) return false;
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const nlohmann::json* focusedNode(const nlohmann::json& tree) {
  // Walked with a list of its own: a tree is as deep as the user nests containers.
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) continue;
    const auto focused = node->find("focused");
    if (focused != node->end() && focused->is_boolean() && focused->get<bool>()) return node;
    for (const char* children : {"nodes", "floating_nodes"}) {
      const auto list = node->find(children);
      if (list == node->end() || !list->is_array()) continue;
      for (const auto& child : *list) pending.push_back(&child);
    }
  }
  return nullptr;
}

}  // namespace

std::optional<SwayFocusedView> focusedViewInSwayTree(std::string_view tree) {
  const auto root = parseBoundedJson(tree);
  if (root.is_discarded()) return std::nullopt;
  const nlohmann::json* node = focusedNode(root);
  if (node == nullptr) return std::nullopt;
  // Workspaces and outputs take the focus when they hold no view; only a view has a process.
  const auto type = node->find("type");
  if (type == node->end() || !type->is_string() ||
      (type->get<std::string>() != "con" && type->get<std::string>() != "floating_con"))
    return std::nullopt;
  SwayFocusedView view;
  if (const auto pid = node->find("pid"); pid != node->end() && pid->is_number_integer())
    view.pid = pid->get<long>();
  if (const auto id = node->find("app_id"); id != node->end() && id->is_string())
    view.appId = id->get<std::string>();
  return view;
}

std::optional<std::string> askSway(const std::string& socketPath, std::uint32_t type,
                                   std::string_view payload, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return std::nullopt;
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    if (!ready(socket.fd(), POLLOUT, end) ||
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return std::nullopt;
  }
  char header[kHeader];
  std::memcpy(header, kMagic, sizeof kMagic);
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::memcpy(header + sizeof kMagic, &size, 4);
  std::memcpy(header + sizeof kMagic + 4, &type, 4);
  if (!sendAll(socket.fd(), header, kHeader, end) ||
      !sendAll(socket.fd(), payload.data(), payload.size(), end))
    return std::nullopt;
  // sway sends no events on a connection that subscribed to none: the first message is the reply.
  if (!receiveAll(socket.fd(), header, kHeader, end) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return std::nullopt;
  std::uint32_t length = 0, replyType = 0;
  std::memcpy(&length, header + sizeof kMagic, 4);
  std::memcpy(&replyType, header + sizeof kMagic + 4, 4);
  if (replyType != type || length > kMaxReply) return std::nullopt;
  std::string reply(length, '\0');
  if (!receiveAll(socket.fd(), reply.data(), length, end)) return std::nullopt;
  return reply;
}

std::optional<SwayFocusedView> askSwayForFocusedView(const std::string& socketPath,
                                                     std::chrono::milliseconds deadline) {
  const auto tree = askSway(socketPath, kGetTree, "", deadline);
  if (!tree) return std::nullopt;
  return focusedViewInSwayTree(*tree);
}

}  // namespace platform
