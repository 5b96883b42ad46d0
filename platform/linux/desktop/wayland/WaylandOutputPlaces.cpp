#include "platform/linux/desktop/wayland/WaylandOutputPlaces.h"

#include <wayland-client.h>

#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace platform {
namespace {

const zxdg_output_v1_listener listener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
          static_cast<WaylandOutputPlaces::Place*>(data)->topLeft = std::pair{x, y};
        },
    .logical_size = [](void*, zxdg_output_v1*, std::int32_t, std::int32_t) {},
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void*, zxdg_output_v1*, const char*) {},
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

}  // namespace

WaylandOutputPlaces::WaylandOutputPlaces(WaylandConnection& wayland) : wayland_(wayland) {
  manager_ = static_cast<zxdg_output_manager_v1*>(wayland.bind(zxdg_output_manager_v1_interface, 3));
  for (wl_output* output : wayland.outputs()) add(output);
  handler_ = wayland.addOutputHandler([this](wl_output* output, bool added) {
    if (added) return add(output);
    remove(output);
  });
  wayland.flush();
}

WaylandOutputPlaces::~WaylandOutputPlaces() {
  wayland_.removeOutputHandler(handler_);
  if (wayland_.broken()) return;
  for (auto& place : places_)
    if (place->xdgOutput != nullptr) zxdg_output_v1_destroy(place->xdgOutput);
  if (manager_ != nullptr) zxdg_output_manager_v1_destroy(manager_);
  wayland_.flush();
}

void WaylandOutputPlaces::add(wl_output* output) {
  auto place = std::make_unique<Place>();
  place->output = output;
  if (manager_ != nullptr) {
    place->xdgOutput = zxdg_output_manager_v1_get_xdg_output(manager_, output);
    zxdg_output_v1_add_listener(place->xdgOutput, &listener, place.get());
  }
  places_.push_back(std::move(place));
}

void WaylandOutputPlaces::remove(wl_output* output) {
  std::erase_if(places_, [output](const std::unique_ptr<Place>& place) {
    if (place->output != output) return false;
    if (place->xdgOutput != nullptr) zxdg_output_v1_destroy(place->xdgOutput);
    return true;
  });
}

std::vector<wl_output*> WaylandOutputPlaces::outputs() const {
  std::vector<wl_output*> result;
  for (const auto& place : places_) result.push_back(place->output);
  return result;
}

std::optional<std::pair<std::int32_t, std::int32_t>> WaylandOutputPlaces::topLeft(wl_output* output) const {
  for (const auto& place : places_) {
    if (place->output != output) continue;
    if (place->topLeft) return place->topLeft;
    if (manager_ == nullptr && places_.size() == 1) return std::pair{0, 0};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform
