#pragma once

#include <memory>

#include "app/AppDelegate.h"
#include "platform/MainExecutor.h"
#include "platform/linux/desktop/system/SocketSingleInstance.h"
#include "program/CommandLine.h"

namespace quorvelle {

// One copy runs per user and display. This copy becomes the running one (the lock is returned), or hands
// its request to the copy that runs and ends with `status`, as it does, after saying why, when the lock has
// no place. Needs neither Qt nor the display, so that a desktop's shortcut running `quorvelle --translate`
// is done in a few milliseconds.
std::unique_ptr<platform::SocketSingleInstance> claimOrHandOver(const CommandLine& line, int& status);

// Later copies' requests (`quorvelle`, `quorvelle --translate`, `--refine`) go to the delegate while it
// lives.
void listenToLaterCopies(platform::SocketSingleInstance& instance,
                         const std::shared_ptr<AppDelegate>& delegate);

// Started by `quorvelle --translate` or `--refine` with no copy running: that request comes first.
void postStartingRequest(platform::MainExecutor& executor, const std::shared_ptr<AppDelegate>& delegate,
                         const CommandLine& line);

}  // namespace quorvelle
