#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;
struct wl_output;

namespace platform {

// How long the program waits for the compositor to list its globals at start. A compositor that is still
// starting, or starved of CPU on a busy machine, may take many seconds: the program says so after `notice`
// and goes on waiting, since it would otherwise run without its Wayland backends until it is restarted;
// only one that has not answered after `limit` is given up on.
struct WaylandPatience {
  std::chrono::milliseconds notice{6000};
  std::chrono::milliseconds limit{60000};
};

// The program's own client connection to the Wayland compositor of a Wayland session. The program's
// windows are X windows (XWayland); this connection serves what only the compositor can give about
// Wayland-native applications: their clipboard and primary selection (data-control), keystrokes into them
// (a virtual keyboard, KWin's fake input) and where the pointer is (a layer-shell surface mapped for a
// moment). Each backend binds the globals it needs; which are offered tells what the session can do.
//
// Events: the socket is watched from the Qt event loop (a QSocketNotifier, plus a flush and a dispatch of
// queued events each time the loop is about to block), so handlers run on the main thread. A broken
// connection (the compositor ended or refused a request) stays broken: `broken()` turns true, the broken
// handlers run once, and the backends fall back to what works without it.
//
// Main thread only.
class WaylandConnection {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // Connects to $WAYLAND_DISPLAY (nothing when it is unset, nothing answers, or the compositor has not
  // listed its globals within the patience's limit) and lists the globals.
  static std::unique_ptr<WaylandConnection> open(WaylandPatience patience = {});
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  const std::vector<Global>& globals() const { return globals_; }
  // The version the compositor offers `interface` at; 0 when it does not offer it.
  std::uint32_t offeredVersion(std::string_view interface) const;
  // Binds the first global of `interface` at the lower of its offered version and `maxVersion`; null
  // when it is not offered, or only below `minVersion`.
  void* bind(const wl_interface& interface, std::uint32_t maxVersion, std::uint32_t minVersion = 1);
  // The first seat (bound with the first call); null when there is none.
  wl_seat* seat();
  // Every output, bound with the first call, in the order announced. From then on outputs the compositor
  // adds (a screen plugged in) are bound as they come and those it removes let go, each told to the
  // output handlers first (added: after it is bound; removed: before its proxy goes).
  std::vector<wl_output*> outputs();
  using OutputHandler = std::function<void(wl_output* output, bool added)>;
  int addOutputHandler(OutputHandler handler);
  void removeOutputHandler(int id);

  // From the registry's listener.
  void globalAdded(std::uint32_t name, const char* interface, std::uint32_t version);
  void globalRemoved(std::uint32_t name);

  // Sends the requests made so far. Handlers need not call it: the event loop flushes before it blocks.
  void flush();
  // Sends the requests and waits for the compositor to have handled them and for its answers to have
  // been dispatched, up to `timeoutMs`. False when the connection broke or the time ran out.
  bool roundtrip(int timeoutMs = 1000);

  bool broken() const { return broken_; }
  void addBrokenHandler(std::function<void()> handler);

 private:
  explicit WaylandConnection(wl_display* display);
  // Reads and dispatches the compositor's events until `done` is set, the connection breaks or `deadline`
  // passes; whether `done` was set.
  bool dispatchUntil(const bool& done, std::chrono::steady_clock::time_point deadline);
  void watch();
  void readAndDispatch();
  void dispatchPending();
  void markBroken();

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  wl_seat* seat_ = nullptr;
  bool seatBound_ = false;
  struct Output {
    std::uint32_t name = 0;
    wl_output* proxy = nullptr;
  };
  void bindOutput(const Global& global);
  std::vector<Output> outputs_;
  bool outputsBound_ = false;
  std::vector<std::pair<int, OutputHandler>> outputHandlers_;
  int nextOutputHandler_ = 1;
  bool broken_ = false;
  std::vector<std::function<void()>> brokenHandlers_;
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform
