#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeystrokeSender.h"

struct wl_callback;
struct xkb_keymap;

namespace platform {

class WaylandConnection;

// What the Wayland keystroke senders share: a keystroke becomes a sequence of key events on the program's
// own compositor connection (WaylandConnection), with each event's arrival at the compositor awaited (a
// wl_display.sync answered) before the next goes out, so that the focused application sees the modifier
// down before the key, and a press before its release, in separate batches. Nothing blocks: the answers
// come through the connection's event loop watch.
//
// Keys are named by XKB key name (physical positions) and resolved through the user's keymap, which
// `keymap` gives at each keystroke (under XWayland the X server's, which mirrors the compositor's): the
// evdev code a compositor takes is the XKB keycode minus 8. A keystroke whose key or modifier the keymap
// lacks is dropped, its `posted` run.
//
// `posted` runs once the compositor has handled the keystroke's last event. A connection that breaks drops
// what is queued, every `posted` still run. Keystrokes go out in the order sent.
//
// The user's own keys: the program cannot see the keyboard in a Wayland session, so it cannot wait for the
// hot key's modifiers to be up as on X11; what a compositor does with modifiers the user still holds
// depends on the backend (see each one).
//
// Main thread only. Destroying a sender drops what is queued without running `posted`.
class WaylandKeystrokeSender : public KeystrokeSender {
 public:
  using KeymapSource = std::function<xkb_keymap*()>;

  ~WaylandKeystrokeSender() override;
  WaylandKeystrokeSender(const WaylandKeystrokeSender&) = delete;
  WaylandKeystrokeSender& operator=(const WaylandKeystrokeSender&) = delete;

  void send(const Keystroke& keystroke, Job posted = {}) final;
  // True while keystrokes can go out: the compositor granted the interface and the connection holds.
  bool available() const;

 protected:
  WaylandKeystrokeSender(WaylandConnection& wayland, KeymapSource keymap, std::string name);

  // Called before a keystroke's first event, with the keymap its keys were resolved in; false drops it.
  virtual bool prepare(xkb_keymap* keymap) = 0;
  // Sends one key event of evdev code `code`.
  virtual void key(std::uint32_t code, bool pressed) = 0;
  // Tells the compositor which modifiers are down after a modifier key event (`depressed`, a mask of the
  // keymap's modifier indices). The default sends nothing: the compositor derives them from the keys.
  virtual void modifiers(std::uint32_t depressed);
  // False once the backend's interface is gone (the compositor refused it).
  virtual bool granted() const = 0;

  WaylandConnection& wayland_;
  const std::string name_;

 private:
  struct Pending {
    Keystroke keystroke;
    Job posted;
  };
  void next();
  void runStep();
  void dropAll();
  static void stepDone(void* data, wl_callback* callback, std::uint32_t);

  KeymapSource keymap_;
  std::deque<Pending> queue_;
  std::vector<std::function<void()>> steps_;
  std::size_t step_ = 0;
  Job posted_;
  bool busy_ = false;
  wl_callback* callback_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
