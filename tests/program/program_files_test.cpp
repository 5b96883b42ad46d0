// Where the program finds its parts from where its executable is (a build folder, an installation under
// any prefix), and what "Check for Updates…" says in each.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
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

struct Layout {
  std::string name;
  std::string program;                  // relative to the fixture's root
  std::vector<std::string> files = {};  // made executable; CMakeCache.txt gets its entries
  std::string audioModule;              // where it is found, relative to the root
  std::string backend = {};             // where it is found, relative to the root; empty: nowhere
  std::optional<std::string> source = std::nullopt;  // the source folder the updater names

  friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

const std::vector<Layout> kLayouts = {
    {.name = "build folder",
     .program = "src/build/release/program/quorvelle",
     .files = {"src/build/release/program/quorvelle-audio.so", "src/build/release/backend/quorvelle-backend",
               "src/build/release/CMakeCache.txt"},
     .audioModule = "src/build/release/program/quorvelle-audio.so",
     .backend = "src/build/release/backend/quorvelle-backend",
     .source = "/home/someone/src/quorvelle"},
    {.name = "installed under /usr",
     .program = "usr/bin/quorvelle",
     .files = {"usr/lib/quorvelle/quorvelle-audio.so", "usr/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "usr/lib/quorvelle/quorvelle-audio.so",
     .backend = "usr/libexec/quorvelle/quorvelle-backend"},
    {.name = "installed under another prefix",
     .program = "opt/q/bin/quorvelle",
     .files = {"opt/q/lib/quorvelle/quorvelle-audio.so", "opt/q/libexec/quorvelle/quorvelle-backend"},
     .audioModule = "opt/q/lib/quorvelle/quorvelle-audio.so",
     .backend = "opt/q/libexec/quorvelle/quorvelle-backend"},
    // Parts missing: the module's expected place is named for the log, no backend is found.
    {.name = "installed without its parts",
     .program = "usr/bin/quorvelle",
     .audioModule = "usr/lib/quorvelle/quorvelle-audio.so"},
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

  EXPECT_EQ(files.audioModule(), root / layout.audioModule);
  EXPECT_EQ(LocalBackend::findExecutable(files.folder()),
            layout.backend.empty() ? fs::path() : root / layout.backend);
  const auto source = files.sourceFolder();
  EXPECT_EQ(source ? std::optional<std::string>(source->string()) : std::nullopt, layout.source);

  platform::fake::ScriptedAlertPresenter alerts;
  platform::PackageManagerUpdater updater(alerts, layout.source);
  updater.checkForUpdates();
  ASSERT_EQ(alerts.shown().size(), 1U);
  const platform::Alert& alert = alerts.shown()[0].alert;
  if (layout.source) {
    EXPECT_EQ(alert.messageText, "This copy was built from source");
    for (const std::string& said :
         {*layout.source, std::string("\"git pull\""), std::string("\"scripts/run.sh\"")})
      EXPECT_NE(alert.informativeText.find(said), std::string::npos)
          << said << " in: " << alert.informativeText;
    EXPECT_EQ(alert.informativeText.find("package manager to get"), std::string::npos)
        << alert.informativeText;
  } else {
    EXPECT_EQ(alert.messageText, "Updates come from your package manager");
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ProgramFilesTest, testing::ValuesIn(kLayouts),
                         quorvelle::test::NamedCase());

// The executable this build made runs from its build folder: its check names this source tree.
TEST(ProgramFiles, TheBuiltProgramKnowsItsSourceFolder) {
  const ProgramFiles files(fs::path(QUORVELLE_BINARY_DIR) / "program" / "quorvelle");
  const auto source = files.sourceFolder();
  ASSERT_TRUE(source.has_value());
  EXPECT_TRUE(fs::equivalent(*source, QUORVELLE_SOURCE_DIR));
  EXPECT_TRUE(
      fs::equivalent(files.audioModule(), fs::path(QUORVELLE_BINARY_DIR) / "program" / "quorvelle-audio.so"));
}

}  // namespace
