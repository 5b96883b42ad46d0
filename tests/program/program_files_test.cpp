// Where the program finds its parts from where its executable is (a build folder, an installation under
// any prefix), and what "Check for Updates…" says in each.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/ScriptedAlertPresenter.h"
#include "platform/linux/desktop/system/PackageManagerUpdater.h"
#include "program/LocalBackend.h"
#include "program/ProgramFiles.h"
#include "program/StartAtLogin.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestEnvironment.h"

namespace {

using quorvelle::LocalBackend;
using quorvelle::ProgramFiles;
namespace fs = std::filesystem;

using Kind = platform::PackageManagerUpdater::Origin::Kind;

struct Layout {
  std::string name;
  std::string program;                  // relative to the fixture's root
  std::vector<std::string> files = {};  // made executable; CMakeCache.txt gets its entries
  std::string audioModule;              // where it is found, relative to the root
  std::string backend = {};             // where it is found, relative to the root; empty: nowhere
  bool dpkg = true;                     // the system has dpkg's database
  bool packaged = false;                // the quorvelle package's file list names the program
  Kind origin;                          // where "Check for Updates…" says the copy came from
  std::string originFolder = {};        // the folder it names, relative to the root unless absolute

  friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

const std::string kModule = std::string(ProgramFiles::kModuleFolder) + "/quorvelle-audio.so";
const std::string kUsrModule = "usr/" + kModule;

const std::vector<Layout> kLayouts = {
    {.name = "build folder",
     .program = "src/build/release/program/quorvelle",
     .files = {"src/build/release/program/quorvelle-audio.so", "src/build/release/backend/quorvelle-backend",
               "src/build/release/CMakeCache.txt"},
     .audioModule = "src/build/release/program/quorvelle-audio.so",
     .backend = "src/build/release/backend/quorvelle-backend",
     .origin = Kind::buildFolder,
     .originFolder = "/home/someone/src/quorvelle"},
    {.name = "installed by the package",
     .program = "usr/bin/quorvelle",
     .files = {kUsrModule, "usr/libexec/quorvelle/quorvelle-backend"},
     .audioModule = kUsrModule,
     .backend = "usr/libexec/quorvelle/quorvelle-backend",
     .packaged = true,
     .origin = Kind::package},
    {.name = "installed by hand under another prefix",
     .program = "opt/q/bin/quorvelle",
     .files = {"opt/q/" + kModule, "opt/q/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "opt/q/" + kModule,
     .backend = "opt/q/libexec/quorvelle/quorvelle-backend",
     .origin = Kind::installedFromSource,
     .originFolder = "opt/q"},
    // Without dpkg there is no telling: the system's package manager is named.
    {.name = "installed on a system without dpkg",
     .program = "usr/bin/quorvelle",
     .files = {kUsrModule, "usr/libexec/quorvelle/quorvelle-backend"},
     .audioModule = kUsrModule,
     .backend = "usr/libexec/quorvelle/quorvelle-backend",
     .dpkg = false,
     .origin = Kind::package},
    // Parts missing: the module's expected place is named for the log, no backend is found.
    {.name = "installed without its parts",
     .program = "usr/bin/quorvelle",
     .audioModule = kUsrModule,
     .packaged = true,
     .origin = Kind::package},
};

class ProgramFilesTest : public testing::TestWithParam<Layout> {};

void make(const fs::path& file, const std::string& contents = {}) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << contents;
  fs::permissions(file, fs::perms::owner_all);
}

TEST_P(ProgramFilesTest, FindsItsPartsAndSaysHowItIsUpdated) {
  const Layout& layout = GetParam();
  const quorvelle::test::TempDir root;
  make(root / layout.program);
  for (const auto& file : layout.files) {
    make(root / file, file.ends_with("CMakeCache.txt")
                          ? "# This is the CMakeCache file.\nCMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n"
                            "CMAKE_HOME_DIRECTORY:INTERNAL=/home/someone/src/quorvelle\n"
                          : "");
  }
  const ProgramFiles files(root / layout.program);
  // What dpkg-query -S says: another package may hold a program of the same name elsewhere; only
  // quorvelle's holding this one counts.
  std::vector<fs::path> asked;
  const auto owners = [&](const fs::path& file) -> std::optional<std::vector<std::string>> {
    asked.push_back(file);
    if (!layout.dpkg) return std::nullopt;
    if (file == root / layout.program && layout.packaged) return std::vector<std::string>{"quorvelle"};
    return std::vector<std::string>{};
  };

  EXPECT_EQ(files.audioModule(), root / layout.audioModule);
  EXPECT_EQ(LocalBackend::findExecutable(files.folder()),
            layout.backend.empty() ? fs::path() : root / layout.backend);
  const auto origin = files.updateOrigin(owners);
  if (layout.origin != Kind::buildFolder) {
    EXPECT_EQ(asked, std::vector<fs::path>{root / layout.program});
  }
  EXPECT_EQ(origin.kind, layout.origin);
  const std::string folder = layout.originFolder.empty() || layout.originFolder.starts_with("/")
                                 ? layout.originFolder
                                 : (root / layout.originFolder).string();
  EXPECT_EQ(origin.folder, folder);
  // Only an installed copy on a real display switches on starting at login by itself: a build would have
  // the next login start that build, and Xvfb (its one screen named "screen") is a try-out.
  EXPECT_EQ(quorvelle::switchesOnStartAtLoginByItself(files, {"eDP-1", "HDMI-1"}),
            layout.origin != Kind::buildFolder);
  EXPECT_EQ(quorvelle::switchesOnStartAtLoginByItself(files, {"XWAYLAND0"}),
            layout.origin != Kind::buildFolder);
  EXPECT_FALSE(quorvelle::switchesOnStartAtLoginByItself(files, {"screen"}));

  platform::fake::ScriptedAlertPresenter alerts;
  platform::PackageManagerUpdater updater(alerts, origin);
  updater.checkForUpdates();
  ASSERT_EQ(alerts.shown().size(), 1U);
  const platform::Alert& alert = alerts.shown()[0].alert;
  const std::vector<std::pair<Kind, std::vector<std::string>>> said = {
      {Kind::buildFolder, {"This copy was built from source", folder, "\"git pull\"", "\"scripts/run.sh\""}},
      {Kind::installedFromSource,
       {"This copy was installed from source", folder, "\"git pull\"", "install it the same way"}},
      {Kind::package,
       {"Updates come from your package manager", "package manager to get the latest version"}},
  };
  for (const auto& [kind, texts] : said) {
    if (kind != layout.origin) continue;
    for (const std::string& text : texts) {
      EXPECT_NE((alert.messageText + "\n" + alert.informativeText).find(text), std::string::npos)
          << text << " in: " << alert.messageText << "\n"
          << alert.informativeText;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProgramFilesTest, testing::ValuesIn(kLayouts),
                         quorvelle::test::NamedCase());

// dpkg-query -S's lines: one file held by several packages, another package's path that merely ends
// the same, an architecture-qualified name, and a diversion.
TEST(ProgramFiles, ReadsWhichPackagesHoldAFileFromDpkgQuery) {
  const std::string output =
      "diversion by other from: /usr/bin/quorvelle\n"
      "quorvelle:amd64, quorvelle-extra: /usr/bin/quorvelle\n"
      "someone: /opt/usr/bin/quorvelle\n"
      "unrelated: /usr/bin/quorvelle-old\n";
  EXPECT_EQ(ProgramFiles::parseDpkgOwners(output, "/usr/bin/quorvelle"),
            (std::vector<std::string>{"quorvelle", "quorvelle-extra"}));
  EXPECT_TRUE(ProgramFiles::parseDpkgOwners("", "/usr/bin/quorvelle").empty());
  // This system's dpkg, asked for a file no package holds, and for one its own package holds.
  if (const auto none = ProgramFiles::dpkgOwners("/nonexistent/quorvelle")) {
    EXPECT_TRUE(none->empty());
  }
  if (const auto own = ProgramFiles::dpkgOwners("/usr/bin/dpkg-query")) {
    EXPECT_EQ(*own, std::vector<std::string>{"dpkg"});
  }
}

// The executable this build made runs from its build folder: its check names this source tree.
TEST(ProgramFiles, TheBuiltProgramKnowsItsSourceFolder) {
  const ProgramFiles files(fs::path(QUORVELLE_BINARY_DIR) / "program" / "quorvelle");
  const auto origin = files.updateOrigin();
  ASSERT_EQ(origin.kind, Kind::buildFolder);
  EXPECT_TRUE(fs::equivalent(origin.folder, QUORVELLE_SOURCE_DIR));
  EXPECT_TRUE(
      fs::equivalent(files.audioModule(), fs::path(QUORVELLE_BINARY_DIR) / "program" / "quorvelle-audio.so"));
  EXPECT_TRUE(fs::equivalent(files.accessibilityHelper(),
                             fs::path(QUORVELLE_BINARY_DIR) / "program" / "quorvelle-accessibility"));
}

}  // namespace
