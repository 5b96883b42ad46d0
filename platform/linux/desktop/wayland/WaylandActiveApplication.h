#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace platform {

class WaylandConnection;

// Which application the compositor has activated (the one with the keyboard focus), by its application
// id (xdg_toplevel app_id), as wlroots compositors (sway and others) tell a client of their foreign
// toplevel list (zwlr_foreign_toplevel_manager_v1). Kept up to date from the connection's events. Main
// thread only; the connection must outlive this object.
class WaylandActiveApplication {
 public:
  // Nothing when the compositor keeps its toplevels to itself.
  static std::unique_ptr<WaylandActiveApplication> create(WaylandConnection& wayland);
  ~WaylandActiveApplication();
  WaylandActiveApplication(const WaylandActiveApplication&) = delete;
  WaylandActiveApplication& operator=(const WaylandActiveApplication&) = delete;

  // The application id of the activated toplevel; nothing while none is activated (the focus is on a
  // layer surface, or nowhere), when it has no id, or once the compositor stopped telling.
  std::optional<std::string> appId() const;

  struct Toplevel {
    WaylandActiveApplication* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId, pendingAppId;
    bool activated = false, pendingActivated = false;
  };
  // The compositor closed `toplevel` (from its listener).
  void closed(Toplevel& toplevel);

 private:
  WaylandActiveApplication(WaylandConnection& wayland, zwlr_foreign_toplevel_manager_v1* manager);
  void added(zwlr_foreign_toplevel_handle_v1* handle);

  WaylandConnection& wayland_;
  zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
};

}  // namespace platform
