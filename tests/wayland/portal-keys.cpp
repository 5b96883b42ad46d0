// Keys through the desktop's RemoteDesktop portal, as the program types them (PortalKeystrokeSender), for the
// desktop tests. The restore token is kept in the program's own settings file, so that a second run starts
// the session the way the program's next start would.
// Usage: portal-keys CHORD...   each CHORD is modifiers and an XKB key name: "ctrl+AB04" is Ctrl+V.
// Prints "POSTED <chord> <state>" as each keystroke goes out or is dropped, "TROUBLE refused|unavailable"
// when the portal refused or cannot type, and ends with 0 when every chord went out through a started
// session.
#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/FileUserDefaults.h"
#include "platform/linux/desktop/portal/PortalKeystrokeSender.h"
#include "platform/linux/desktop/qt/QtMainExecutor.h"

namespace {

const char* name(platform::PortalKeystrokeSender::State state) {
  using State = platform::PortalKeystrokeSender::State;
  switch (state) {
    case State::unknown:
      return "unknown";
    case State::available:
      return "available";
    case State::starting:
      return "starting";
    case State::started:
      return "started";
    case State::refused:
      return "refused";
    case State::unavailable:
      return "unavailable";
  }
  return "?";
}

platform::Keystroke parse(std::string chord) {
  platform::Keystroke keystroke;
  for (std::size_t plus; (plus = chord.find('+')) != std::string::npos; chord.erase(0, plus + 1)) {
    const std::string modifier = chord.substr(0, plus);
    if (modifier == "ctrl") keystroke.modifiers |= platform::Keystroke::control;
    if (modifier == "shift") keystroke.modifiers |= platform::Keystroke::shift;
    if (modifier == "alt") keystroke.modifiers |= platform::Keystroke::alt;
    if (modifier == "super") keystroke.modifiers |= platform::Keystroke::super;
  }
  keystroke.keyName = chord;
  return keystroke;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  platform::QtMainExecutor executor;
  platform::FileUserDefaults defaults;
  platform::PortalKeystrokeSender::Options options;
  options.appId = "com.quorvelle.app";
  options.startTimeout = std::chrono::seconds(60);
  options.troubled = [](platform::PortalKeystrokeSender::Trouble trouble, platform::Keystroke::Use) {
    std::printf("TROUBLE %s\n",
                trouble == platform::PortalKeystrokeSender::Trouble::refused ? "refused" : "unavailable");
    std::fflush(stdout);
  };
  platform::PortalKeystrokeSender sender(executor, defaults, options);
  int left = argc - 1;
  bool allStarted = true;
  for (int i = 1; i < argc; ++i) {
    const std::string chord = argv[i];
    sender.send(parse(chord), [&, chord] {
      const auto state = sender.state();
      allStarted = allStarted && state == platform::PortalKeystrokeSender::State::started;
      std::printf("POSTED %s %s\n", chord.c_str(), name(state));
      std::fflush(stdout);
      if (--left == 0) QCoreApplication::exit(0);
    });
  }
  if (left > 0) QCoreApplication::exec();
  defaults.synchronize();
  return allStarted ? 0 : 1;
}
