#include "platform/linux/desktop/wayland/LayerShellInputCatcher.h"

#include <linux/input-event-codes.h>

namespace platform {

std::unique_ptr<LayerShellInputCatcher> LayerShellInputCatcher::create(WaylandConnection& wayland,
                                                                       Handler handler) {
  if (!LayerShellOverlay::supported(wayland)) return nullptr;
  return std::unique_ptr<LayerShellInputCatcher>(new LayerShellInputCatcher(wayland, std::move(handler)));
}

LayerShellInputCatcher::LayerShellInputCatcher(WaylandConnection& wayland, Handler handler)
    : handler_(std::move(handler)),
      overlay_(wayland, "quorvelle-dismiss",
               {.entered = {},
                .pressed =
                    [this](std::uint32_t button) {
                      Press press;
                      press.kind = button == BTN_LEFT    ? Press::Kind::leftButton
                                   : button == BTN_RIGHT ? Press::Kind::rightButton
                                                         : Press::Kind::otherButton;
                      handler_(press);
                    },
                .wheel = [this] { handler_(Press{.kind = Press::Kind::wheel}); }},
               /*followOutputs=*/true) {}

LayerShellInputCatcher::~LayerShellInputCatcher() = default;

}  // namespace platform
