#include "platform/linux/desktop/system/PackageManagerUpdater.h"

namespace platform {

void PackageManagerUpdater::checkForUpdates() {
  if (pending_.valid()) {
    origin_ = pending_.get();
    pending_ = {};
  }
  if (origin_.kind == Origin::Kind::buildFolder) {
    alerts_.runModal(
        {"This copy was built from source",
         "This copy of Quorvelle was built from the source code in " + origin_.folder +
             ", so your package manager does not update it. To update it, run \"git pull\" in that "
             "folder, then \"scripts/run.sh\", which builds the new version and starts it.",
         {"OK"},
         Alert::Style::informational},
        nullptr);
    return;
  }
  if (origin_.kind == Origin::Kind::installedFromSource) {
    alerts_.runModal(
        {"This copy was installed from source",
         "This copy of Quorvelle was built from its source code and installed into " + origin_.folder +
             " without a package, so your package manager does not update it. To update it, run "
             "\"git pull\" in its source folder, build it again and install it the same way.",
         {"OK"},
         Alert::Style::informational},
        nullptr);
    return;
  }
  alerts_.runModal({"Updates come from your package manager",
                    "Quorvelle is updated together with the rest of your system. Use your distribution's "
                    "software updater or package manager to get the latest version.",
                    {"OK"},
                    Alert::Style::informational},
                   nullptr);
}

}  // namespace platform
