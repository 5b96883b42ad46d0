// The one table of languages: what each part of the backend reads from it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "backend/apertium/Apertium.h"
#include "backend/common/Languages.h"
#include "backend/online/OnlineSentenceEngines.h"

namespace quorvelle::backend {
namespace {

TEST(Languages, EachPartReadsTheSameTable) {
  // Apertium's names (ISO 639-3, older pairs 639-1) as the program's codes; nothing for a name that has none.
  const std::pair<const char*, const char*> apertium[] = {{"eng", "en"}, {"spa", "es"}, {"cat", "ca"},
                                                          {"oci", "oc"}, {"en", "en"},  {"es", "es"},
                                                          {"xyz", ""},   {"", ""},      {"zh-CN", ""}};
  for (const auto& [name, code] : apertium) EXPECT_EQ(apertiumLanguageCode(name), code) << name;

  // Names in the service's sentences: the code itself for one it does not know.
  EXPECT_EQ(languageNameOf("ca"), "Catalan");
  EXPECT_EQ(languageNameOf("zh-CN"), "Chinese (Simplified)");
  EXPECT_EQ(languageNameOf("xx"), "xx");

  // The online engines translate into the languages the program names, and no other.
  EXPECT_EQ(languageName("en"), "English");
  EXPECT_EQ(languageName("zh"), "Chinese");
  EXPECT_EQ(languageName("zh-CN"), "Chinese (Simplified)");
  EXPECT_EQ(languageName("ca"), "");
  EXPECT_EQ(languageName("eng"), "");

  // The program's targets, in its order, with their dictionaries.
  const auto& targets = targetLanguages();
  ASSERT_EQ(targets.size(), 21u);
  EXPECT_EQ(targets.front().code, "ru");
  EXPECT_EQ(targets.back().code, "zh-CN");
  EXPECT_EQ(findTarget("en"), nullptr);
  EXPECT_EQ(findTarget("ca"), nullptr);
  const TargetLanguage* russian = findTarget("ru");
  ASSERT_NE(russian, nullptr);
  EXPECT_EQ(russian->freedict, "rus");
  EXPECT_TRUE(russian->mueller);
  EXPECT_FALSE(russian->reverseFreedict);
  EXPECT_EQ(findTarget("uk")->freedict, "");
  EXPECT_TRUE(findTarget("de")->reverseFreedict);
  EXPECT_EQ(findTarget("hi")->freedict, "hin");
  EXPECT_FALSE(findTarget("hi")->reverseFreedict);
}

// FreeDict's packages, which scripts/setup.sh installs and the Debian package names
// (packaging/freedict-dictionaries.txt), are those the table asks for: from English into each target it
// gives a FreeDict code, back into English where it says so; beyond those only one such target into another
// (German into them and them into German, and the other pivots).
TEST(Languages, FreedictPackagesAreTheTablesDictionaries) {
  std::ifstream file(QUORVELLE_SOURCE_DIR "/packaging/freedict-dictionaries.txt");
  ASSERT_TRUE(file);
  std::set<std::string> listed;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.front() != '#') listed.insert(line);
  }
  std::set<std::string> fromTable;
  std::set<std::string> codes;
  for (const TargetLanguage& target : targetLanguages()) {
    if (target.freedict.empty()) continue;
    codes.insert(target.freedict);
    fromTable.insert("dict-freedict-eng-" + target.freedict);
    if (target.reverseFreedict) fromTable.insert("dict-freedict-" + target.freedict + "-eng");
  }
  for (const std::string& package : fromTable) EXPECT_TRUE(listed.contains(package)) << package;
  // A pivot's: from one such target into another (German's both ways).
  const std::regex between("dict-freedict-([a-z]{3})-([a-z]{3})");
  for (const std::string& package : listed) {
    if (fromTable.contains(package)) continue;
    std::smatch pair;
    const bool pivot = std::regex_match(package, pair, between);
    const std::string from = pivot ? pair[1].str() : "";
    const std::string into = pivot ? pair[2].str() : "";
    EXPECT_TRUE(pivot && from != into && codes.contains(from) && codes.contains(into)) << package;
  }
}

}  // namespace
}  // namespace quorvelle::backend
