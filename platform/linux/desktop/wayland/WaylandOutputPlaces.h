#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace platform {

class WaylandConnection;

// Where each output of a Wayland session lies in the desktop: the top-left corner of its logical area
// (xdg-output), in the coordinates XWayland gives its X root too. Kept up to date as the compositor
// tells, outputs added and removed while the program runs too. The connection must outlive this object.
// Main thread only.
class WaylandOutputPlaces {
 public:
  explicit WaylandOutputPlaces(WaylandConnection& wayland);
  ~WaylandOutputPlaces();
  WaylandOutputPlaces(const WaylandOutputPlaces&) = delete;
  WaylandOutputPlaces& operator=(const WaylandOutputPlaces&) = delete;

  // Every output, in the order the compositor announced them.
  std::vector<wl_output*> outputs() const;
  // The desktop position of `output`'s top-left corner; nothing while it is not known, except for the
  // only output of a session without xdg-output, which is the desktop's origin.
  std::optional<std::pair<std::int32_t, std::int32_t>> topLeft(wl_output* output) const;

  struct Place {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    std::optional<std::pair<std::int32_t, std::int32_t>> topLeft;
  };

 private:
  void add(wl_output* output);
  void remove(wl_output* output);

  WaylandConnection& wayland_;
  int handler_ = 0;
  zxdg_output_manager_v1* manager_ = nullptr;
  std::vector<std::unique_ptr<Place>> places_;
};

}  // namespace platform
