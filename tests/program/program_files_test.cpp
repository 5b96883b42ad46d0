// Where the program finds its parts from where its executable is (a build folder, an installation under
// any prefix), and what "Check for Updates…" says in each.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/ScriptedAlertPresenter.h"
#include "platform/linux/desktop/PackageManagerUpdater.h"
#include "program/LocalBackend.h"
#include "program/ProgramFiles.h"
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
     .files = {"usr/lib/quorvelle/quorvelle-audio.so", "usr/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "usr/lib/quorvelle/quorvelle-audio.so",
     .backend = "usr/libexec/quorvelle/quorvelle-backend",
     .packaged = true,
     .origin = Kind::package},
    {.name = "installed by hand under another prefix",
     .program = "opt/q/bin/quorvelle",
     .files = {"opt/q/lib/quorvelle/quorvelle-audio.so", "opt/q/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "opt/q/lib/quorvelle/quorvelle-audio.so",
     .backend = "opt/q/libexec/quorvelle/quorvelle-backend",
     .origin = Kind::installedFromSource,
     .originFolder = "opt/q"},
    // Without dpkg there is no telling: the system's package manager is named.
    {.name = "installed on a system without dpkg",
     .program = "usr/bin/quorvelle",
     .files = {"usr/lib/quorvelle/quorvelle-audio.so", "usr/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "usr/lib/quorvelle/quorvelle-audio.so",
     .backend = "usr/libexec/quorvelle/quorvelle-backend",
     .dpkg = false,
     .origin = Kind::package},
    // Parts missing: the module's expected place is named for the log, no backend is found.
    {.name = "installed without its parts",
     .program = "usr/bin/quorvelle",
     .audioModule = "usr/lib/quorvelle/quorvelle-audio.so",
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
  const fs::path dpkgInfo = root / "var/lib/dpkg/info";
  if (layout.dpkg) {
    // Another package's list names a program of the same name elsewhere; only quorvelle's counts.
    make(dpkgInfo / "other.list", "/\n" + (root / layout.program).string() + "\n");
    make(dpkgInfo / "quorvelle.list",
         "/.\n/usr\n/usr/bin\n" +
             (layout.packaged ? (root / layout.program).string() : "/usr/bin/quorvelle") + "\n");
  }
  const ProgramFiles files(root / layout.program);

  EXPECT_EQ(files.audioModule(), root / layout.audioModule);
  EXPECT_EQ(LocalBackend::findExecutable(files.folder()),
            layout.backend.empty() ? fs::path() : root / layout.backend);
  const auto origin = files.updateOrigin(dpkgInfo);
  EXPECT_EQ(origin.kind, layout.origin);
  const std::string folder = layout.originFolder.empty() || layout.originFolder.starts_with("/")
                                 ? layout.originFolder
                                 : (root / layout.originFolder).string();
  EXPECT_EQ(origin.folder, folder);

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
