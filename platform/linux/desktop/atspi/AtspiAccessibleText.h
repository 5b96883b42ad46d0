#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AccessibleText.h"
#include "platform/MainExecutor.h"

namespace platform {

// AccessibleText over the desktop's AT-SPI bus (libatspi).
//
// libatspi makes blocking D-Bus calls and ties its connections to GLib's default main context, which Qt's
// UI thread runs: its calls run in a helper process (`helper`, quorvelle-accessibility, AtspiHelper.cpp),
// started with the first request, which a thread of this object's own talks to over a socket.
// The UI thread only posts requests and takes answers: a request that is not answered within `deadline`
// completes with nothing (or false), its late answer dropped, and a helper that does not answer is ended
// and started again with the next request.
//
// The focused element is found in the application whose window is active (this process's own never
// asked), walking that window alone within a bounded number of elements. The desktop's
// accessibility switch (org.a11y.Status IsEnabled) is read as the user left it, never turned on here:
// Qt applications expose their text only while it is on (GTK ones always do).
class AtspiAccessibleText final : public AccessibleText {
 public:
  static constexpr std::chrono::milliseconds kDefaultDeadline{2000};

  AtspiAccessibleText(MainExecutor& executor, std::string helper,
                      std::chrono::milliseconds deadline = kDefaultDeadline);
  ~AtspiAccessibleText() override;
  AtspiAccessibleText(const AtspiAccessibleText&) = delete;
  AtspiAccessibleText& operator=(const AtspiAccessibleText&) = delete;

  void readFocusedSelection(ReadCompletion completion) override;
  void replaceReadSelection(std::string text, ReplaceCompletion completion) override;

  // The application whose window is active on the bus, as the last read found it: its name there, and
  // whether its focused element is a terminal, or another element with text (an editor's, a field's; false
  // both where the walk found no focused element with text). Nothing while a read is under way, or when
  // none is active (the focused application is not on the bus).
  struct FocusedApplication {
    std::string name;
    bool terminal = false;
    bool text = false;
  };
  std::optional<FocusedApplication> focusedApplication() const { return *focused_; }

  // Whether the menu bar of the focused application's active window has the keyboard focus (keyboard
  // mode: a lone Alt put it there), asked on a helper of its own (it never waits behind a read): `menu`,
  // `elsewhere`, or `unknown` (no accessibility bus, or no application on it has an active window).
  enum class MenuBarFocus { menu, elsewhere, unknown };
  void readMenuBarFocus(std::function<void(MenuBarFocus)> completion);

 private:
  struct Worker;
  MainExecutor& executor_;
  const std::chrono::milliseconds deadline_;
  std::shared_ptr<Worker> worker_;
  std::shared_ptr<Worker> focusWorker_;
  std::shared_ptr<std::optional<FocusedApplication>> focused_ =
      std::make_shared<std::optional<FocusedApplication>>();
};

}  // namespace platform
