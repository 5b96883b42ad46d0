#pragma once

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace quorvelle::test {

// A Secret Service that accepts every call and never answers one (tools/silent-secret-service), alone on a
// session bus of the test's own, to which this process is pointed. Make it before anything in the process
// uses libsecret, which keeps its first connection for the life of the process. Test code only (needs
// QUORVELLE_BINARY_DIR).
class SilentKeyring {
 public:
  SilentKeyring() : bus_({"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
    if (!bus_.waitForOutput("\n")) {
      failure_ = "no dbus-daemon";
      return;
    }
    const std::string address = bus_.output().substr(0, bus_.output().find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    service_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{QUORVELLE_BINARY_DIR "/tools/silent-secret-service"});
    if (!service_->waitForOutput("ready\n"))
      failure_ = "silent-secret-service did not start: " + service_->output();
  }

  // libsecret reaches the bus through GIO's shared connection, which ends this process (SIGTERM) when its bus
  // goes away, as the bus does with this object while that connection still waits for an answer: the
  // connection, when GIO has made one, is told to let it go.
  ~SilentKeyring() {
    void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (gio == nullptr) return;
    using BusGet = void* (*)(int, void*, void*);
    using SetExitOnClose = void (*)(void*, int);
    using Unref = void (*)(void*);
    const auto get = reinterpret_cast<BusGet>(dlsym(gio, "g_bus_get_sync"));
    const auto setExitOnClose =
        reinterpret_cast<SetExitOnClose>(dlsym(gio, "g_dbus_connection_set_exit_on_close"));
    const auto unref = reinterpret_cast<Unref>(dlsym(gio, "g_object_unref"));
    constexpr int kSessionBus = 2;  // G_BUS_TYPE_SESSION
    if (get != nullptr && setExitOnClose != nullptr && unref != nullptr) {
      if (void* connection = get(kSessionBus, nullptr, nullptr)) {
        setExitOnClose(connection, 0);
        unref(connection);
      }
    }
    dlclose(gio);
  }
  SilentKeyring(const SilentKeyring&) = delete;
  SilentKeyring& operator=(const SilentKeyring&) = delete;

  // Empty once the bus and the service run; otherwise what went wrong.
  const std::string& failure() const { return failure_; }

 private:
  ChildProcess bus_;
  std::unique_ptr<ChildProcess> service_;
  std::string failure_;
};

}  // namespace quorvelle::test
