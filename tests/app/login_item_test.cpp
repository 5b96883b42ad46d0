// Starting at login: the user's own autostart entry, written whole and removed, read back as the desktop's
// own settings leave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/LoginItem.h"
#include "platform/Log.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestEnvironment.h"

namespace quorvelle {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LoginItem, WritesTheEntryWholeAndRemovesIt) {
  const test::TempDir home;
  // The autostart folder does not exist yet on a new account.
  LoginItem item(home / ".config/autostart/com.quorvelle.app.desktop", "/usr/bin/quorvelle");
  EXPECT_FALSE(item.enabled());
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_TRUE(item.enabled());
  const std::string entry = contents(item.entry());
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=/usr/bin/quorvelle --login\n",
                           "\nTryExec=/usr/bin/quorvelle\n", "\nX-GNOME-Autostart-enabled=true\n"}) {
    EXPECT_NE(entry.find(line), std::string::npos) << line << " in:\n" << entry;
  }
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(item.entry().parent_path()), fs::directory_iterator()), 1);
  // Written again over a switched-off one: on again.
  std::ofstream(item.entry()) << "[Desktop Entry]\nType=Application\nExec=/usr/bin/quorvelle\nHidden=true\n";
  EXPECT_FALSE(item.enabled());
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_TRUE(item.enabled());
  ASSERT_TRUE(item.setEnabled(false));
  EXPECT_FALSE(fs::exists(item.entry()));
  EXPECT_FALSE(item.enabled());
  // Removing what is not there is no failure.
  EXPECT_TRUE(item.setEnabled(false));
}

// What the desktop's own lists of applications started at login write to switch an entry off.
TEST(LoginItem, ReadsTheEntryAsTheDesktopLeftIt) {
  const test::TempDir home;
  const fs::path file = home / "com.quorvelle.app.desktop";
  const LoginItem item(file, "/usr/bin/quorvelle");
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle --login\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle --login\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle --login\nHidden = true\n", false},
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle --login\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle --login\nX-GNOME-Autostart-enabled=false\n", false},
      // Keys of another group say nothing about the entry.
      {"[Desktop Entry]\nExec=/usr/bin/quorvelle\n[Desktop Action x]\nHidden=true\n", true},
      // An entry that starts another executable (a clone's build, one that is gone) or none does not
      // start this program.
      {"[Desktop Entry]\nExec=/home/someone/quorvelle/build/release/program/quorvelle --login\n", false},
      {"[Desktop Entry]\nExec=\"/usr/bin/quorvelle 2\" --login\n", false},
      {"[Desktop Entry]\nHidden=false\n", false},
      {"[Desktop Entry]\n[Desktop Action x]\nExec=/usr/bin/quorvelle\n", false},
  };
  for (const auto& c : cases) {
    std::ofstream(file) << c.text;
    EXPECT_EQ(item.enabled(), c.enabled) << c.text;
  }
}

// A path with a space is quoted as desktop entries ask for in Exec, so that the desktop runs it, and read
// back as the same program.
TEST(LoginItem, QuotesAProgramPathThatNeedsIt) {
  const test::TempDir home;
  LoginItem item(home / "entry.desktop", "/home/someone/my builds/100% \"q\"/quorvelle");
  const std::string entry = item.entryText();
  EXPECT_NE(entry.find("\nExec=\"/home/someone/my builds/100%% \\\"q\\\"/quorvelle\" --login\n"),
            std::string::npos)
      << entry;
  ASSERT_TRUE(item.setEnabled(true));
  EXPECT_EQ(item.startedProgram(), item.program());
  EXPECT_TRUE(item.enabled());
}

// A bare name in Exec is the program the desktop finds in PATH: this one when it is the first found there.
TEST(LoginItem, ABareNameIsThisProgramWhenPathFindsIt) {
  const test::TempDir home;
  fs::create_directories(home / "bin");
  std::ofstream(home / "bin/quorvelle") << "#!/bin/sh\n";
  fs::permissions(home / "bin/quorvelle", fs::perms::owner_all);
  const test::ScopedEnvironment path{{"PATH", (home / "bin").string() + ":/usr/bin:/bin"}};
  std::ofstream(home / "entry.desktop") << "[Desktop Entry]\nExec=quorvelle --login\n";
  EXPECT_TRUE(LoginItem(home / "entry.desktop", home / "bin/quorvelle").enabled());
  EXPECT_FALSE(LoginItem(home / "entry.desktop", "/usr/bin/quorvelle").enabled());
}

TEST(LoginItem, AFolderThatCannotBeMadeIsReportedAndWritesNothing) {
  const test::TempDir home;
  std::ofstream(home / "config") << "a file where the folder would be";
  std::vector<std::string> lines;
  const auto previous =
      platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
  LoginItem item(home / "config/autostart/com.quorvelle.app.desktop", "/usr/bin/quorvelle");
  EXPECT_FALSE(item.setEnabled(true));
  EXPECT_FALSE(item.enabled());
  platform::setLogSink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("could not make"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quorvelle
