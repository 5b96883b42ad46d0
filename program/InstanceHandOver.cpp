#include "program/InstanceHandOver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/linux/SpawnRelauncher.h"
#include "program/ProgramStart.h"

namespace quorvelle {

namespace {

constexpr int kReplaceAttempts = 100;
constexpr std::chrono::milliseconds kReplacePollInterval{100};
constexpr int kClaimAttempts = 3;

// True when a relaunch started this copy, to take over from the copy that started it; forgets the mark
// so that a later relaunch of ours does not inherit it.
bool startedToReplaceAnotherCopy() {
  const char* replaces = std::getenv(platform::SpawnRelauncher::kReplacesVariable);
  const bool relaunched = replaces != nullptr && *replaces != '\0';
  ::unsetenv(platform::SpawnRelauncher::kReplacesVariable);
  return relaunched;
}

platform::InstanceRequest requestOf(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::translate:
      return platform::InstanceRequest::translate;
    case CommandLine::Action::refine:
      return platform::InstanceRequest::refine;
    default:
      return platform::InstanceRequest::showSettings;
  }
}

}  // namespace

std::unique_ptr<platform::SocketSingleInstance> claimOrHandOver(const CommandLine& line, int& status) {
  std::string noPlace;
  const auto found = platform::SocketSingleInstance::place(&noPlace);
  if (!found) {
    if (!std::getenv("DISPLAY")) {
      status = explainMissingDisplay();
      return nullptr;
    }
    std::fprintf(stderr, "quorvelle: %s\n", noPlace.c_str());
    status = 1;
    return nullptr;
  }
  const auto& place = *found;
  const bool replacing = startedToReplaceAnotherCopy();
  auto instance = std::make_unique<platform::SocketSingleInstance>(place);
  if (!instance->isFirst() && replacing) {
    // Started by a relaunch: the copy that started us ends once we run; take over from it.
    for (int attempt = 0; attempt < kReplaceAttempts && !instance->isFirst(); ++attempt) {
      std::this_thread::sleep_for(kReplacePollInterval);
      instance = std::make_unique<platform::SocketSingleInstance>(place);
    }
  }
  // Started at login while a copy runs (a session restored with it, or a second autostart entry): that
  // copy is the one wanted; nothing to show.
  if (!instance->isFirst() && instance->error().empty() && line.action == CommandLine::Action::login) {
    status = 0;
    return nullptr;
  }
  for (int attempt = 0; attempt < kClaimAttempts && !instance->isFirst() && instance->error().empty();
       ++attempt) {
    const auto request = requestOf(line);
    switch (platform::SocketSingleInstance::handOver(place, request,
                                                     platform::SocketSingleInstance::kHandOverTimeout)) {
      case platform::SocketSingleInstance::HandOver::delivered:
        // A desktop's shortcut runs the command without a terminal: only the plain start says so.
        if (request == platform::InstanceRequest::showSettings) {
          const char* display = std::getenv("DISPLAY");
          std::printf("quorvelle: already running on display %s; showing its settings window\n",
                      display ? display : "");
        }
        status = 0;
        return nullptr;
      case platform::SocketSingleInstance::HandOver::failed:
        std::fprintf(stderr,
                     "quorvelle: the running copy did not take the request (it may be busy or "
                     "ending); try again\n");
        status = 1;
        return nullptr;
      case platform::SocketSingleInstance::HandOver::noCopy:
        // It ended meanwhile: this copy starts instead.
        instance = std::make_unique<platform::SocketSingleInstance>(place);
        break;
    }
  }
  if (!instance->isFirst()) {
    std::fprintf(stderr, "quorvelle: %s\n",
                 instance->error().empty() ? "another copy keeps starting and ending; start quorvelle again"
                                           : instance->error().c_str());
    status = 1;
    return nullptr;
  }
  return instance;
}

void listenToLaterCopies(platform::SocketSingleInstance& instance,
                         const std::shared_ptr<AppDelegate>& delegate) {
  instance.listen([weak = std::weak_ptr<AppDelegate>(delegate)](platform::InstanceRequest request) {
    auto d = weak.lock();
    if (!d) return;
    if (request == platform::InstanceRequest::showSettings) return d->showSettings();
    d->showPopupForSelection(request == platform::InstanceRequest::refine ? PopupMode::refine
                                                                          : PopupMode::translate);
  });
}

void postStartingRequest(platform::MainExecutor& executor, const std::shared_ptr<AppDelegate>& delegate,
                         const CommandLine& line) {
  if (line.action != CommandLine::Action::translate && line.action != CommandLine::Action::refine) return;
  executor.post([weak = std::weak_ptr<AppDelegate>(delegate), line] {
    if (auto d = weak.lock())
      d->showPopupForSelection(line.action == CommandLine::Action::refine ? PopupMode::refine
                                                                          : PopupMode::translate);
  });
}

}  // namespace quorvelle
