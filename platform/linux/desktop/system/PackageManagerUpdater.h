#pragma once

#include <functional>
#include <future>
#include <string>
#include <utility>

#include "platform/AlertPresenter.h"
#include "platform/Updater.h"

namespace platform {

// Updates on this system come from the package manager that installed the program, not from a feed of
// the program's own: a check the user asks for says so; automatic checks are off. A copy built from its
// source code, run from its build folder or installed by hand, is updated from its source instead, and
// its check says how. Main thread only.
class PackageManagerUpdater final : public Updater {
 public:
  // Where the running copy came from.
  struct Origin {
    enum class Kind { package, buildFolder, installedFromSource };
    Kind kind = Kind::package;
    // buildFolder: the source folder it was built from; installedFromSource: the folder it was installed
    // into.
    std::string folder = {};
  };

  // A copy the package manager updates.
  explicit PackageManagerUpdater(AlertPresenter& alerts) : alerts_(alerts) {}
  PackageManagerUpdater(AlertPresenter& alerts, Origin origin)
      : alerts_(alerts), origin_(std::move(origin)) {}
  // The origin found meanwhile (on another thread, as asking the package manager takes a moment); the
  // first check waits for it.
  PackageManagerUpdater(AlertPresenter& alerts, std::shared_future<Origin> origin)
      : alerts_(alerts), pending_(std::move(origin)) {}

  void startUpdater() override {}
  void checkForUpdates() override;
  bool automaticallyChecksForUpdates() const override { return false; }
  void checkForUpdatesInBackground() override {}

 private:
  AlertPresenter& alerts_;
  Origin origin_;
  std::shared_future<Origin> pending_;
};

}  // namespace platform
