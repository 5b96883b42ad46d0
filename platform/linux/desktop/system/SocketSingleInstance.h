#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace platform {

// What a later copy asks of the running one.
enum class InstanceRequest {
  showSettings,  // `quorvelle` started again
  translate,     // `quorvelle --translate` (a desktop's shortcut)
  refine,        // `quorvelle --refine`
};

// One running copy of the program per user and display, and the channel through which later copies
// hand it their request: a Unix socket beside a lock file in the user's runtime folder,
// $XDG_RUNTIME_DIR/quorvelle/ (mode 0700; /tmp/quorvelle-<uid>/ when XDG_RUNTIME_DIR is not set), named
// after the display: instance-<display>.sock and .lock.
//
// The running copy holds an exclusive flock(2) on the lock file, which the kernel lets go when it ends,
// crashed or not, and listens on the socket. A later copy needs neither Qt nor an X connection to hand
// over: it connects, writes one line ("translate\n", "refine\n" or "settings\n") and waits for "ok\n",
// which the running copy sends once the request is queued on its main thread. Nothing but the same user
// can reach the socket (its folder is the user's alone; the peer's uid is checked as well), and an
// unknown line is answered "unknown\n" and dropped.
//
// The display: DISPLAY (host and display number, the screen left out), else WAYLAND_DISPLAY. Both name
// the session a desktop's shortcut runs its command in, so the command finds the copy of that session.
//
// Main thread only; listen() needs the QCoreApplication.
class SocketSingleInstance {
 public:
  // The socket and lock file of this user and display.
  struct Place {
    std::filesystem::path socket;
    std::filesystem::path lock;
  };
  // Nothing, with the reason in `error`, when there is no folder of the user's own to put them in (or no
  // display is named).
  static std::optional<Place> place(std::string* error);
  // The part of the names that stands for the display (":0" and "unix:0.1" give "x0",
  // "host:1" gives "host-x1", "wayland-1" gives "wayland-1"); nothing when neither variable is set.
  static std::optional<std::string> displayKey(const char* display, const char* waylandDisplay);

  // Takes the lock when no copy holds it; then isFirst() is true and the socket is bound at once, so
  // that a copy started right after this one already finds it.
  explicit SocketSingleInstance(Place place);
  ~SocketSingleInstance();
  SocketSingleInstance(const SocketSingleInstance&) = delete;
  SocketSingleInstance& operator=(const SocketSingleInstance&) = delete;

  bool isFirst() const { return listener_ >= 0; }
  // Why this copy could not become the first although no copy holds the lock (empty when it could, or
  // when another copy holds it).
  const std::string& error() const { return error_; }

  // The running copy: `handler` runs on the main thread for each request, from the event loop.
  void listen(std::function<void(InstanceRequest)> handler);
  // Takes no more requests (the lock stays until the object goes); call it before the QCoreApplication
  // ends, which the socket's watchers must not outlive.
  void stopListening();

  enum class HandOver {
    delivered,  // the running copy has the request
    noCopy,     // none runs (or it ended before it took the request)
    failed,     // one runs but did not take the request in time
  };
  // A later copy: hands `request` to the running copy, waiting at most `timeout` for it to take it (a
  // copy still starting takes it once its event loop runs). Plain POSIX, no Qt: runs before any
  // QApplication.
  static HandOver handOver(const Place& place, InstanceRequest request, std::chrono::milliseconds timeout);

  static constexpr std::chrono::milliseconds kHandOverTimeout{10000};

 private:
  void acceptConnections();
  void readRequest(int fd);
  void closeConnection(int fd);

  Place place_;
  int lock_ = -1;
  int listener_ = -1;
  std::string error_;
  QSocketNotifier* listenerNotifier_ = nullptr;
  struct Connection {
    QSocketNotifier* notifier = nullptr;
    std::string received;
  };
  std::map<int, Connection> connections_;
  std::function<void(InstanceRequest)> handler_;
};

}  // namespace platform
