#pragma once

// What main() does around the program's services: the answers given before anything starts, the display's
// check, the application's names and the startup trace's first wait.
#include <chrono>
#include <memory>
#include <optional>

#include "app/HotKeyReach.h"
#include "program/CommandLine.h"
#include "program/StartupTrace.h"

class QApplication;

namespace quorvelle {

// --help, --version and a command line that is not valid are answered here, before anything starts.
std::optional<int> answerWithoutStarting(const CommandLine& line, const char* program);

// Whether an X display answers, before Qt, which would abort without a word of what the program needs; and
// what the program says and returns when none does. A server that takes the connection and does not answer
// (a Wayland desktop's XWayland that has not finished starting) is waited for, and after `notice` the
// program says on standard error that it waits for it.
bool displayReachable(std::chrono::milliseconds notice = std::chrono::seconds(5));
int explainMissingDisplay();

// What decides whether the hot keys reach the program everywhere, and the commands to bind where not.
HotKeyReach::Session hotKeyReachSession();

// What the desktop knows the application by, and how it ends.
void nameTheApplication();

// With the startup trace on: the first wait of the event loop, and the popup's warm-up after it.
void traceUntilFirstWait(StartupTrace& trace, QApplication& application);

// A shared_ptr to an object of main() that outlives every use made through it.
template <typename T>
std::shared_ptr<T> unowned(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

}  // namespace quorvelle
