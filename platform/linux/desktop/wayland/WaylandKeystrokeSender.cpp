#include "platform/linux/desktop/wayland/WaylandKeystrokeSender.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <utility>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"

namespace platform {

namespace {

// The evdev code of the key named `name`: XKB keycodes are evdev codes plus 8.
std::optional<std::uint32_t> evdevCode(xkb_keymap* keymap, const std::string& name) {
  const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, name.c_str());
  if (code == XKB_KEYCODE_INVALID || code < 8) return std::nullopt;
  return code - 8;
}

}  // namespace

WaylandKeystrokeSender::WaylandKeystrokeSender(WaylandConnection& wayland, KeymapSource keymap,
                                               std::string name)
    : wayland_(wayland), name_(std::move(name)), keymap_(std::move(keymap)) {
  wayland_.addBrokenHandler([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    // No answer comes on a broken connection; its callback is gone with it.
    callback_ = nullptr;
    dropAll();
  });
}

WaylandKeystrokeSender::~WaylandKeystrokeSender() {
  alive_.reset();
  if (callback_ != nullptr && !wayland_.broken()) wl_callback_destroy(callback_);
}

bool WaylandKeystrokeSender::available() const {
  return !wayland_.broken() && granted();
}

void WaylandKeystrokeSender::modifiers(std::uint32_t) {}

void WaylandKeystrokeSender::send(const Keystroke& keystroke, Job posted) {
  queue_.push_back({keystroke, std::move(posted)});
  if (!busy_) next();
}

void WaylandKeystrokeSender::next() {
  while (!queue_.empty()) {
    auto pending = std::move(queue_.front());
    queue_.pop_front();
    xkb_keymap* keymap = keymap_ ? keymap_() : nullptr;
    if (!available() || keymap == nullptr) {
      log(LogLevel::warning, name_ + ": no keyboard to type on; keystroke dropped");
      const std::weak_ptr<bool> alive = alive_;
      if (pending.posted) pending.posted();
      if (alive.expired()) return;
      continue;
    }
    const auto code = evdevCode(keymap, pending.keystroke.keyName);
    std::vector<std::uint32_t> modifierCodes;
    bool typeable = code.has_value();
    for (const auto& [bit, keyName] : Keystroke::kModifierKeys) {
      if (!(pending.keystroke.modifiers & bit)) continue;
      const auto modifier = evdevCode(keymap, keyName);
      if (modifier)
        modifierCodes.push_back(*modifier);
      else
        typeable = false;
    }
    if (!typeable || !prepare(keymap)) {
      log(LogLevel::warning, name_ + ": the keyboard has no key " + pending.keystroke.keyName +
                                 " or one of its modifiers; keystroke dropped");
      const std::weak_ptr<bool> alive = alive_;
      if (pending.posted) pending.posted();
      if (alive.expired()) return;
      continue;
    }

    // The modifier masks the compositor's keymap gives these keys, worked out as it does.
    std::vector<std::uint32_t> masks;
    if (xkb_state* state = xkb_state_new(keymap)) {
      for (const auto modifier : modifierCodes) {
        xkb_state_update_key(state, modifier + 8, XKB_KEY_DOWN);
        masks.push_back(xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED));
      }
      xkb_state_unref(state);
    }
    masks.resize(modifierCodes.size(), 0);

    steps_.clear();
    for (std::size_t i = 0; i < modifierCodes.size(); ++i) {
      steps_.push_back([this, c = modifierCodes[i], mask = masks[i]] {
        key(c, true);
        modifiers(mask);
      });
    }
    steps_.push_back([this, c = *code] { key(c, true); });
    steps_.push_back([this, c = *code] { key(c, false); });
    for (std::size_t i = modifierCodes.size(); i-- > 0;) {
      steps_.push_back([this, c = modifierCodes[i], mask = i > 0 ? masks[i - 1] : 0u] {
        key(c, false);
        modifiers(mask);
      });
    }
    step_ = 0;
    posted_ = std::move(pending.posted);
    busy_ = true;
    runStep();
    return;
  }
  busy_ = false;
}

void WaylandKeystrokeSender::runStep() {
  if (!available()) {
    // The interface went away mid-keystroke: what is left cannot be typed.
    busy_ = false;
    dropAll();
    return;
  }
  steps_[step_]();
  static const wl_callback_listener listener = {.done = &WaylandKeystrokeSender::stepDone};
  callback_ = wl_display_sync(wayland_.display());
  wl_callback_add_listener(callback_, &listener, this);
  wayland_.flush();
}

void WaylandKeystrokeSender::stepDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* self = static_cast<WaylandKeystrokeSender*>(data);
  wl_callback_destroy(callback);
  self->callback_ = nullptr;
  if (++self->step_ < self->steps_.size()) return self->runStep();
  self->steps_.clear();
  auto posted = std::move(self->posted_);
  self->posted_ = {};
  const std::weak_ptr<bool> alive = self->alive_;
  if (posted) posted();
  if (alive.expired()) return;
  self->next();
}

void WaylandKeystrokeSender::dropAll() {
  steps_.clear();
  busy_ = false;
  auto posted = std::move(posted_);
  posted_ = {};
  auto queue = std::move(queue_);
  queue_.clear();
  const std::weak_ptr<bool> alive = alive_;
  if (posted) posted();
  for (auto& pending : queue) {
    if (alive.expired()) return;
    if (pending.posted) pending.posted();
  }
}

}  // namespace platform
