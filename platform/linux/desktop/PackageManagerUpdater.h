#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/AlertPresenter.h"
#include "platform/Updater.h"

namespace platform {

// Updates on this system come from the package manager that installed the program, not from a feed of
// the program's own: a check the user asks for says so; automatic checks are off. A copy that runs from
// the folder it was built in is updated from its source folder instead, and its check says how. Main
// thread only.
class PackageManagerUpdater final : public Updater {
 public:
  // `sourceFolder`: the folder of the source code the running copy was built from, when it runs from its
  // build folder; nothing for an installed copy.
  explicit PackageManagerUpdater(AlertPresenter& alerts,
                                 std::optional<std::string> sourceFolder = std::nullopt)
      : alerts_(alerts), sourceFolder_(std::move(sourceFolder)) {}

  void startUpdater() override {}
  void checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override { return false; }
  void checkForUpdatesInBackground() override {}

 private:
  AlertPresenter& alerts_;
  std::optional<std::string> sourceFolder_;
};

}  // namespace platform
