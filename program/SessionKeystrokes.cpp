#include "program/SessionKeystrokes.h"

#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/FakeInputKeystrokeSender.h"
#include "platform/linux/desktop/wayland/VirtualKeyboardKeystrokeSender.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "platform/linux/desktop/x11/X11Connection.h"
#include "platform/linux/desktop/x11/XTestKeystrokeSender.h"

SessionKeystrokes::SessionKeystrokes(platform::X11Connection& x11, platform::MainExecutor& executor,
                                     platform::WaylandConnection* wayland,
                                     std::function<bool()> xReachesFocus,
                                     platform::SessionKeystrokeSender::Route portal,
                                     std::function<bool()> hotKeyHeld)
    : xtest_(std::make_unique<platform::XTestKeystrokeSender>(x11, executor)) {
  if (wayland == nullptr) return;
  // Keys are named through the X server's keymap, which XWayland takes from the compositor.
  auto keymap = [&x11] { return x11.keymap(); };
  virtualKeyboard_ = platform::VirtualKeyboardKeystrokeSender::create(*wayland, keymap);
  fakeInput_ = platform::FakeInputKeystrokeSender::create(
      *wayland, keymap, "Quorvelle",
      "Copies the text you select and pastes the text you choose in its place");
  std::vector<platform::SessionKeystrokeSender::Route> routes;
  if (virtualKeyboard_)
    routes.push_back({"the compositor's virtual keyboard", virtualKeyboard_.get(),
                      [v = virtualKeyboard_.get()] { return v->available(); }});
  if (fakeInput_)
    routes.push_back(
        {"KWin's fake input", fakeInput_.get(), [f = fakeInput_.get()] { return f->available(); }});
  if (portal.sender != nullptr) routes.push_back(std::move(portal));
  router_ = std::make_unique<platform::SessionKeystrokeSender>(
      *xtest_, std::move(xReachesFocus), std::move(routes),
      platform::SessionKeystrokeSender::UsersKeys{.held = std::move(hotKeyHeld), .executor = &executor});
  const std::string route = router_->waylandRoute();
  platform::log(platform::LogLevel::info,
                route.empty()
                    ? std::string("Wayland: this desktop offers no way for keystrokes into Wayland-native "
                                  "applications")
                    : "Wayland: keystrokes into Wayland-native applications through " + route);
}

SessionKeystrokes::~SessionKeystrokes() = default;

platform::KeystrokeSender& SessionKeystrokes::sender() {
  if (router_) return *router_;
  return *xtest_;
}

bool SessionKeystrokes::reachesFocusedApplication() const {
  return !router_ || router_->reachesFocusedApplication();
}

bool SessionKeystrokes::reachesWaylandApplications() const {
  return router_ && router_->reachesWaylandApplications();
}

bool SessionKeystrokes::desktopTookHotKey(std::function<void(const std::string& key)> posted) {
  if (!fakeInput_ || !fakeInput_->available()) return false;
  fakeInput_->pressKeyWithoutSymbol(std::move(posted));
  return true;
}

bool SessionKeystrokes::tapAlt(platform::Job posted) {
  if (!fakeInput_ || !fakeInput_->available()) return false;
  fakeInput_->send({.keyName = "LALT", .modifiers = 0, .use = platform::Keystroke::Use::other},
                   std::move(posted));
  return true;
}

std::string SessionKeystrokes::waylandRoute() const {
  return router_ ? router_->waylandRoute() : std::string();
}
