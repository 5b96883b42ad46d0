#include "platform/linux/desktop/wayland/SessionKeystrokeSender.h"

#include <algorithm>
#include <utility>

#include "platform/Log.h"

namespace platform {

SessionKeystrokeSender::SessionKeystrokeSender(KeystrokeSender& x11, std::function<bool()> x11ReachesFocus,
                                               std::vector<Route> wayland)
    : SessionKeystrokeSender(x11, std::move(x11ReachesFocus), std::move(wayland), UsersKeys{}) {}

SessionKeystrokeSender::SessionKeystrokeSender(KeystrokeSender& x11, std::function<bool()> x11ReachesFocus,
                                               std::vector<Route> wayland, UsersKeys usersKeys)
    : x11_(x11),
      x11ReachesFocus_(std::move(x11ReachesFocus)),
      wayland_(std::move(wayland)),
      usersKeys_(std::move(usersKeys)) {
  usersKeys_.pollInterval = std::max(usersKeys_.pollInterval, std::chrono::milliseconds(1));
  std::erase_if(wayland_, [](const Route& route) { return route.sender == nullptr; });
}

SessionKeystrokeSender::~SessionKeystrokeSender() {
  timer_.cancel();
  alive_.reset();
}

const SessionKeystrokeSender::Route* SessionKeystrokeSender::availableRoute() const {
  for (const auto& route : wayland_)
    if (!route.available || route.available()) return &route;
  return nullptr;
}

bool SessionKeystrokeSender::reachesFocusedApplication() const {
  return (x11ReachesFocus_ && x11ReachesFocus_()) || availableRoute() != nullptr;
}

bool SessionKeystrokeSender::reachesWaylandApplications() const {
  return availableRoute() != nullptr;
}

std::string SessionKeystrokeSender::waylandRoute() const {
  const Route* route = availableRoute();
  return route ? route->name : std::string();
}

void SessionKeystrokeSender::send(const Keystroke& keystroke, Job posted) {
  queue_.push_back({keystroke, std::move(posted)});
  if (!busy_) next();
}

void SessionKeystrokeSender::next() {
  while (!queue_.empty()) {
    KeystrokeSender* sender = nullptr;
    if (!x11ReachesFocus_ || x11ReachesFocus_()) {
      sender = &x11_;
    } else if (const Route* route = availableRoute()) {
      sender = route->sender;
      const bool held = usersKeys_.held && usersKeys_.executor != nullptr && usersKeys_.held();
      if (held && waited_ < usersKeys_.timeout) {
        busy_ = true;
        waited_ += usersKeys_.pollInterval;
        timer_ = usersKeys_.executor->postAfter(usersKeys_.pollInterval, [this] { next(); });
        return;
      }
      if (held) log(LogLevel::info, "SessionKeystrokeSender: the hot key is still held; typing all the same");
    }
    waited_ = std::chrono::milliseconds(0);
    auto pending = std::move(queue_.front());
    queue_.pop_front();
    if (sender == nullptr) {
      log(LogLevel::warning,
          "SessionKeystrokeSender: nothing types into the focused Wayland application; keystroke dropped");
      const std::weak_ptr<bool> alive = alive_;
      if (pending.posted) pending.posted();
      if (alive.expired()) return;
      continue;
    }
    busy_ = true;
    // A sender may post at once (before send() returns) or later: either way the next keystroke waits.
    // Posted at once, the loop here goes on; posted later, the callback starts the next one.
    auto inSend = std::make_shared<bool>(true);
    const std::weak_ptr<bool> alive = alive_;
    sender->send(pending.keystroke,
                 [this, alive = std::weak_ptr<bool>(alive_), inSend, posted = std::move(pending.posted)] {
                   if (posted) posted();
                   if (alive.expired()) return;
                   busy_ = false;
                   if (!*inSend) next();
                 });
    *inSend = false;
    if (alive.expired() || busy_) return;
  }
  busy_ = false;
}

}  // namespace platform
