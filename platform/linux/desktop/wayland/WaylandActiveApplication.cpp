#include "platform/linux/desktop/wayland/WaylandActiveApplication.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace platform {
namespace {

using Toplevel = WaylandActiveApplication::Toplevel;

Toplevel& toplevelOf(void* data) {
  return *static_cast<Toplevel*>(data);
}

const zwlr_foreign_toplevel_handle_v1_listener handleListener = {
    .title = [](void*, zwlr_foreign_toplevel_handle_v1*, const char*) {},
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                 const char* appId) { toplevelOf(data).pendingAppId = appId != nullptr ? appId : ""; },
    .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state =
        [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
          bool activated = false;
          const auto* state = static_cast<const std::uint32_t*>(states->data);
          for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
          toplevelOf(data).pendingActivated = activated;
        },
    .done =
        [](void* data, zwlr_foreign_toplevel_handle_v1*) {
          auto& toplevel = toplevelOf(data);
          toplevel.appId = toplevel.pendingAppId;
          toplevel.activated = toplevel.pendingActivated;
        },
    .closed =
        [](void* data, zwlr_foreign_toplevel_handle_v1*) {
          auto& toplevel = toplevelOf(data);
          toplevel.owner->closed(toplevel);
        },
    .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

}  // namespace

std::unique_ptr<WaylandActiveApplication> WaylandActiveApplication::create(WaylandConnection& wayland) {
  auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wayland.bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
  if (manager == nullptr) return nullptr;
  std::unique_ptr<WaylandActiveApplication> active(new WaylandActiveApplication(wayland, manager));
  // The toplevels there are now, each with its id and state, before the first question.
  wayland.roundtrip();
  log(LogLevel::info, "Wayland: the active application is known from the compositor's toplevel list");
  return active;
}

WaylandActiveApplication::WaylandActiveApplication(WaylandConnection& wayland,
                                                   zwlr_foreign_toplevel_manager_v1* manager)
    : wayland_(wayland), manager_(manager) {
  static const zwlr_foreign_toplevel_manager_v1_listener listener = {
      .toplevel =
          [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
            // After stop (this object gone) the compositor may still announce some until it finishes.
            if (data == nullptr) return zwlr_foreign_toplevel_handle_v1_destroy(handle);
            static_cast<WaylandActiveApplication*>(data)->added(handle);
          },
      .finished =
          [](void* data, zwlr_foreign_toplevel_manager_v1* manager) {
            // The compositor is done with the list: what it said last may no longer hold.
            auto* self = static_cast<WaylandActiveApplication*>(data);
            zwlr_foreign_toplevel_manager_v1_destroy(manager);
            if (self == nullptr) return;
            self->manager_ = nullptr;
            for (auto& toplevel : self->toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
            self->toplevels_.clear();
          },
  };
  zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
}

WaylandActiveApplication::~WaylandActiveApplication() {
  if (wayland_.broken()) return;
  for (auto& toplevel : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
  if (manager_ != nullptr) {
    zwlr_foreign_toplevel_manager_v1_stop(manager_);
    // The proxy stays until the compositor's "finished"; no listener may outlive this object.
    wl_proxy_set_user_data(reinterpret_cast<wl_proxy*>(manager_), nullptr);
  }
  wayland_.flush();
}

void WaylandActiveApplication::added(zwlr_foreign_toplevel_handle_v1* handle) {
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->owner = this;
  toplevel->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &handleListener, toplevel.get());
  toplevels_.push_back(std::move(toplevel));
}

void WaylandActiveApplication::closed(Toplevel& toplevel) {
  zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
  std::erase_if(toplevels_, [&toplevel](const auto& t) { return t.get() == &toplevel; });
}

std::optional<std::string> WaylandActiveApplication::appId() const {
  if (manager_ == nullptr || wayland_.broken()) return std::nullopt;
  for (const auto& toplevel : toplevels_)
    if (toplevel->activated && !toplevel->appId.empty()) return toplevel->appId;
  return std::nullopt;
}

}  // namespace platform
