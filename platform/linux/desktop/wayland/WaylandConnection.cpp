#include "platform/linux/desktop/wayland/WaylandConnection.h"

#include <poll.h>
#include <wayland-client.h>

#include <QAbstractEventDispatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Log.h"

namespace platform {

struct WaylandConnection::Watch {
  QSocketNotifier notifier;
  QMetaObject::Connection aboutToBlock;
  Watch(int fd) : notifier(fd, QSocketNotifier::Read) {}
  ~Watch() { QObject::disconnect(aboutToBlock); }
};

namespace {

const wl_registry_listener registryListener = {
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
          static_cast<WaylandConnection*>(data)->globalAdded(name, interface, version);
        },
    .global_remove = [](void* data, wl_registry*,
                        std::uint32_t name) { static_cast<WaylandConnection*>(data)->globalRemoved(name); },
};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::open(WaylandPatience patience) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    log(LogLevel::info,
        std::string("Wayland: no compositor answers at ") + name + ": " + std::strerror(errno));
    return nullptr;
  }
  std::unique_ptr<WaylandConnection> connection(new WaylandConnection(display));
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &registryListener, connection.get());
  // The globals come before the answer to a sync sent after the registry's request.
  bool listed = false;
  wl_callback* callback = wl_display_sync(display);
  static const wl_callback_listener listener = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
  };
  wl_callback_add_listener(callback, &listener, &listed);
  const auto asked = std::chrono::steady_clock::now();
  if (!connection->dispatchUntil(listed, asked + patience.notice) && !connection->broken_) {
    log(LogLevel::warning, "Wayland: the compositor has not listed its globals after " +
                               std::to_string(patience.notice.count()) + " ms; waiting for it up to " +
                               std::to_string(patience.limit.count()) + " ms");
    if (connection->dispatchUntil(listed, asked + patience.limit)) {
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      log(LogLevel::info,
          "Wayland: the compositor listed its globals after " + std::to_string(took.count()) + " ms");
    }
  }
  // Destroyed before the flag goes: an answer that still comes must not write it.
  wl_callback_destroy(callback);
  if (!listed || connection->broken_) {
    log(LogLevel::warning,
        "Wayland: the compositor did not list its globals; going on without what only it tells");
    return nullptr;
  }
  connection->watch();
  return connection;
}

WaylandConnection::WaylandConnection(wl_display* display) : display_(display) {}

WaylandConnection::~WaylandConnection() {
  watch_.reset();
  for (const auto& output : outputs_) wl_output_destroy(output.proxy);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

std::uint32_t WaylandConnection::offeredVersion(std::string_view interface) const {
  for (const auto& global : globals_)
    if (global.interface == interface) return global.version;
  return 0;
}

void* WaylandConnection::bind(const wl_interface& interface, std::uint32_t maxVersion,
                              std::uint32_t minVersion) {
  if (broken_) return nullptr;
  for (const auto& global : globals_) {
    if (global.interface != interface.name) continue;
    if (global.version < minVersion) return nullptr;
    return wl_registry_bind(registry_, global.name, &interface, std::min(global.version, maxVersion));
  }
  return nullptr;
}

wl_seat* WaylandConnection::seat() {
  if (!seatBound_) {
    seatBound_ = true;
    seat_ = static_cast<wl_seat*>(bind(wl_seat_interface, 7));
  }
  return seat_;
}

std::vector<wl_output*> WaylandConnection::outputs() {
  if (!outputsBound_ && !broken_) {
    outputsBound_ = true;
    for (const auto& global : globals_)
      if (global.interface == wl_output_interface.name) bindOutput(global);
  }
  std::vector<wl_output*> proxies;
  for (const auto& output : outputs_) proxies.push_back(output.proxy);
  return proxies;
}

void WaylandConnection::bindOutput(const Global& global) {
  outputs_.push_back(
      {global.name, static_cast<wl_output*>(wl_registry_bind(registry_, global.name, &wl_output_interface,
                                                             std::min(global.version, 4u)))});
}

int WaylandConnection::addOutputHandler(OutputHandler handler) {
  outputHandlers_.emplace_back(nextOutputHandler_, std::move(handler));
  return nextOutputHandler_++;
}

void WaylandConnection::removeOutputHandler(int id) {
  std::erase_if(outputHandlers_, [id](const auto& handler) { return handler.first == id; });
}

void WaylandConnection::globalAdded(std::uint32_t name, const char* interface, std::uint32_t version) {
  globals_.push_back({name, interface, version});
  if (!outputsBound_ || broken_ || globals_.back().interface != wl_output_interface.name) return;
  bindOutput(globals_.back());
  wl_output* added = outputs_.back().proxy;
  log(LogLevel::info, "Wayland: an output was added");
  // A copy: a handler may add or remove handlers.
  auto handlers = outputHandlers_;
  for (auto& [id, handler] : handlers) handler(added, true);
  flush();
}

void WaylandConnection::globalRemoved(std::uint32_t name) {
  std::erase_if(globals_, [name](const Global& g) { return g.name == name; });
  const auto output =
      std::find_if(outputs_.begin(), outputs_.end(), [name](const Output& o) { return o.name == name; });
  if (output == outputs_.end()) return;
  wl_output* removed = output->proxy;
  outputs_.erase(output);
  log(LogLevel::info, "Wayland: an output was removed");
  auto handlers = outputHandlers_;
  for (auto& [id, handler] : handlers) handler(removed, false);
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(removed)) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
    wl_output_release(removed);
  else
    wl_output_destroy(removed);
  flush();
}

void WaylandConnection::flush() {
  if (broken_) return;
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) markBroken();
}

bool WaylandConnection::roundtrip(int timeoutMs) {
  if (broken_) return false;
  bool done = false;
  wl_callback* callback = wl_display_sync(display_);
  static const wl_callback_listener listener = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
  };
  wl_callback_add_listener(callback, &listener, &done);
  dispatchUntil(done, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  // Its answer may still come: the listener's flag must not be written after this frame is gone.
  wl_callback_destroy(callback);
  return done && !broken_;
}

bool WaylandConnection::dispatchUntil(const bool& done, std::chrono::steady_clock::time_point deadline) {
  while (!done && !broken_) {
    if (wl_display_dispatch_pending(display_) < 0) {
      markBroken();
      break;
    }
    if (done) break;
    if (wl_display_prepare_read(display_) != 0) continue;
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display_);
      markBroken();
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      wl_display_cancel_read(display_);
      break;
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left));
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) markBroken();
      continue;
    }
    if (wl_display_read_events(display_) < 0) markBroken();
  }
  return done;
}

void WaylandConnection::addBrokenHandler(std::function<void()> handler) {
  brokenHandlers_.push_back(std::move(handler));
}

void WaylandConnection::watch() {
  watch_ = std::make_unique<Watch>(wl_display_get_fd(display_));
  QObject::connect(&watch_->notifier, &QSocketNotifier::activated, &watch_->notifier,
                   [this] { readAndDispatch(); });
  if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
    watch_->aboutToBlock =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { dispatchPending(); });
}

void WaylandConnection::readAndDispatch() {
  if (broken_) return;
  if (wl_display_prepare_read(display_) != 0) return dispatchPending();
  if (wl_display_read_events(display_) < 0) return markBroken();
  dispatchPending();
}

void WaylandConnection::dispatchPending() {
  if (broken_) return;
  if (wl_display_dispatch_pending(display_) < 0) return markBroken();
  flush();
}

void WaylandConnection::markBroken() {
  if (broken_) return;
  broken_ = true;
  const int error = wl_display_get_error(display_);
  log(LogLevel::warning,
      std::string("Wayland: the connection to the compositor broke: ") + std::strerror(error));
  if (watch_) watch_->notifier.setEnabled(false);
  auto handlers = std::move(brokenHandlers_);
  for (auto& handler : handlers) handler();
}

}  // namespace platform
