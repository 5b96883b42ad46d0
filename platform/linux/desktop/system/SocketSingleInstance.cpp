#include "platform/linux/desktop/system/SocketSingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Log.h"

namespace platform {

namespace {

constexpr std::size_t kLongestRequest = 64;
// Connections waiting for their line at one time; more are closed at once.
constexpr std::size_t kMostConnections = 16;
constexpr std::chrono::milliseconds kConnectRetry{10};

std::string_view requestLine(InstanceRequest request) {
  switch (request) {
    case InstanceRequest::showSettings:
      return "settings\n";
    case InstanceRequest::translate:
      return "translate\n";
    case InstanceRequest::refine:
      return "refine\n";
  }
  return "settings\n";
}

std::optional<InstanceRequest> parseRequest(std::string_view line) {
  if (line == "settings") return InstanceRequest::showSettings;
  if (line == "translate") return InstanceRequest::translate;
  if (line == "refine") return InstanceRequest::refine;
  return std::nullopt;
}

bool safeName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A folder of this user's alone, made when missing.
bool privateFolder(const std::filesystem::path& folder, std::string* error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot make " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat info = {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 0077) != 0) {
    if (error) *error = folder.string() + " is not a folder of this user's alone (mode 0700)";
    return false;
  }
  return true;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return true;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::optional<std::string> SocketSingleInstance::displayKey(const char* display, const char* waylandDisplay) {
  if (display != nullptr && *display != '\0') {
    const std::string_view name(display);
    const auto colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string host(name.substr(0, colon));
    std::string_view number = name.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (host == "unix" || host == "localhost") host.clear();
    std::string key = host.empty() ? "" : host + "-";
    key += "x" + std::string(number);
    for (char& c : key) {
      if (!safeName(c)) c = '_';
    }
    return key;
  }
  if (waylandDisplay != nullptr && *waylandDisplay != '\0') {
    // A name in the runtime folder, or a path: its last part.
    std::string key = std::filesystem::path(waylandDisplay).filename().string();
    for (char& c : key) {
      if (!safeName(c)) c = '_';
    }
    if (!key.empty()) return key;
  }
  return std::nullopt;
}

std::optional<SocketSingleInstance::Place> SocketSingleInstance::place(std::string* error) {
  const auto key = displayKey(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (!key) {
    if (error) *error = "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return std::nullopt;
  }
  std::filesystem::path folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    folder = std::filesystem::path(runtime) / "quorvelle";
  } else {
    folder = "/tmp/quorvelle-" + std::to_string(::geteuid());
  }
  if (!privateFolder(folder, error)) return std::nullopt;
  Place place{folder / ("instance-" + *key + ".sock"), folder / ("instance-" + *key + ".lock")};
  sockaddr_un address;
  if (!fillAddress(place.socket, address)) {
    if (error) *error = "the path " + place.socket.string() + " is too long for a Unix socket";
    return std::nullopt;
  }
  return place;
}

SocketSingleInstance::SocketSingleInstance(Place place) : place_(std::move(place)) {
  lock_ = ::open(place_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) {
    error_ = "cannot open " + place_.lock.string() + ": " + std::strerror(errno);
    return;
  }
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) error_ = "cannot lock " + place_.lock.string() + ": " + std::strerror(errno);
    ::close(lock_);
    lock_ = -1;
    return;
  }
  // Ours: a socket still there was left by a copy that has ended.
  struct stat info = {};
  if (::lstat(place_.socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(place_.socket.c_str());
  sockaddr_un address;
  fillAddress(place_.socket, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const mode_t previous = ::umask(0177);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, static_cast<int>(kMostConnections)) == 0;
  ::umask(previous);
  if (!bound) {
    error_ = "cannot listen on " + place_.socket.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::close(lock_);
    lock_ = -1;
    return;
  }
  listener_ = fd;
}

SocketSingleInstance::~SocketSingleInstance() {
  stopListening();
  if (listener_ >= 0) {
    // Removed before the lock goes, so that the next copy never finds ours.
    ::unlink(place_.socket.c_str());
    ::close(listener_);
  }
  if (lock_ >= 0) ::close(lock_);
}

void SocketSingleInstance::listen(std::function<void(InstanceRequest)> handler) {
  handler_ = std::move(handler);
  if (listener_ < 0 || listenerNotifier_ != nullptr) return;
  listenerNotifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read);
  QObject::connect(listenerNotifier_, &QSocketNotifier::activated, listenerNotifier_,
                   [this] { acceptConnections(); });
}

void SocketSingleInstance::stopListening() {
  for (auto& [fd, connection] : connections_) {
    delete connection.notifier;
    ::close(fd);
  }
  connections_.clear();
  delete listenerNotifier_;
  listenerNotifier_ = nullptr;
  handler_ = nullptr;
}

void SocketSingleInstance::acceptConnections() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: all taken
    }
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid() ||
        connections_.size() >= kMostConnections) {
      ::close(fd);
      continue;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connections_[fd].notifier = notifier;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, fd] { readRequest(fd); });
    // The line may be there already.
    readRequest(fd);
  }
}

void SocketSingleInstance::readRequest(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  std::string& received = it->second.received;
  char buffer[kLongestRequest];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more to come
    if (got <= 0) return closeConnection(fd);                          // gone before its line ended
    received.append(buffer, static_cast<std::size_t>(got));
    const auto end = received.find('\n');
    if (end != std::string::npos) {
      const auto request = parseRequest(std::string_view(received).substr(0, end));
      writeAll(fd, request ? "ok\n" : "unknown\n");
      closeConnection(fd);
      if (request && handler_) handler_(*request);
      return;
    }
    if (received.size() > kLongestRequest) {
      writeAll(fd, "unknown\n");
      return closeConnection(fd);
    }
  }
}

void SocketSingleInstance::closeConnection(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  // Called from the notifier's own signal: it goes once that has returned.
  it->second.notifier->setEnabled(false);
  it->second.notifier->deleteLater();
  ::close(fd);
  connections_.erase(it);
}

SocketSingleInstance::HandOver SocketSingleInstance::handOver(const Place& place, InstanceRequest request,
                                                              std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address;
  if (!fillAddress(place.socket, address)) return HandOver::noCopy;
  int fd = -1;
  // The lock's holder binds its socket right after it took the lock: a refused connection while the lock
  // is held is a copy between the two, or one ending.
  for (;;) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOver::failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(fd);
    fd = -1;
    const int held = ::open(place.lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    bool running = false;
    if (held >= 0) {
      running = ::flock(held, LOCK_SH | LOCK_NB) != 0;
      ::close(held);
    }
    if (!running) return HandOver::noCopy;
    if (Clock::now() >= deadline) return HandOver::failed;
    std::this_thread::sleep_for(kConnectRetry);
  }
  const std::string_view line = requestLine(request);
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return HandOver::noCopy;
  }
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[16];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return HandOver::noCopy;  // it ended with our request unread
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return answer == "ok\n" ? HandOver::delivered : HandOver::failed;
}

}  // namespace platform
