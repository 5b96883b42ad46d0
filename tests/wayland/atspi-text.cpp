// The focused element's selection over the desktop's accessibility bus, through the program's own
// backend: prints "APPLICATION <name> [terminal]" (the application whose window is active; "APPLICATION"
// alone when none is), then "READ <text>" (or "READ" when there is none) and, given REPLACEMENT, replaces
// that selection and prints "REPLACED yes|no". Exit status 0 when every step worked.
//
// Usage: atspi-text [REPLACEMENT]
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "platform/linux/desktop/atspi/AtspiAccessibleText.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  platform::QtMainExecutor executor;
  platform::AtspiAccessibleText text(executor, QUORVELLE_ACCESSIBILITY_HELPER);
  const bool replace = argc > 1;
  const std::string replacement = replace ? argv[1] : "";
  text.readFocusedSelection([&](std::optional<std::string> selected) {
    const auto application = text.focusedApplication();
    std::printf("APPLICATION %s%s\n", application ? application->name.c_str() : "",
                application && application->terminal ? " terminal" : "");
    std::printf("READ %s\n", selected ? selected->c_str() : "");
    std::fflush(stdout);
    if (!selected || !replace) return QCoreApplication::exit(selected ? 0 : 1);
    text.replaceReadSelection(replacement, [](bool replaced) {
      std::printf("REPLACED %s\n", replaced ? "yes" : "no");
      std::fflush(stdout);
      QCoreApplication::exit(replaced ? 0 : 1);
    });
  });
  return QCoreApplication::exec();
}
