// What every part of the backend shares for text and files: one UTF-8 decoder, one file held open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "backend/common/MappedFile.h"
#include "backend/common/Text.h"

namespace quorvelle::backend {
namespace {

namespace fs = std::filesystem;

TEST(Utf8, DecodesWellFormedTextAndNothingElse) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::u32string> strict;  // decodeUtf8
    std::u32string lenient;                // decodeValidUtf8
  } cases[] = {
      {"ascii", "ab", U"ab", U"ab"},
      {"every length", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"aé€😀", U"aé€😀"},
      {"overlong slash", "a\xC0\xAF", std::nullopt, U"a"},
      {"overlong three bytes",
       "\xE0\x80\xAF"
       "b",
       std::nullopt, U"b"},
      {"surrogate",
       "\xED\xA0\x80"
       "b",
       std::nullopt, U"b"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, U""},
      {"cut at the end", "b\xE2\x82", std::nullopt, U"b"},
      {"stray continuation",
       "\x80"
       "b",
       std::nullopt, U"b"},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", std::nullopt, U""},
      {"empty", "", U"", U""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeUtf8(c.bytes), c.strict);
    EXPECT_EQ(isValidUtf8(c.bytes), c.strict.has_value());
    EXPECT_EQ(decodeValidUtf8(c.bytes), c.lenient);
    if (c.strict) {
      EXPECT_EQ(encodeUtf8(*c.strict), c.bytes);
    }
  }
}

class OpenFileTest : public ::testing::Test {
 protected:
  OpenFileTest() { fs::create_directories(folder_); }
  ~OpenFileTest() override { fs::remove_all(folder_); }
  const fs::path folder_ = fs::temp_directory_path() / ("quorvelle-open-file-" + std::to_string(::getpid()));
};

TEST_F(OpenFileTest, OnlyRegularFilesOpenAndNothingBlocks) {
  const auto error = [](const fs::path& file) {
    try {
      MappedFile mapped(file);
    } catch (const FileOpenError& e) {
      return e.error();
    }
    return -1;
  };
  EXPECT_EQ(error(folder_ / "missing"), ENOENT);
  EXPECT_EQ(error(folder_), 0);
  // A FIFO nobody writes to would block an open without O_NONBLOCK.
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error(folder_ / "fifo"), 0);
  std::ofstream(folder_ / "empty").flush();
  EXPECT_EQ(MappedFile(folder_ / "empty").text(), "");
}

TEST_F(OpenFileTest, TellsAFileChangedInPlaceOrReplacedUnderItsName) {
  const fs::path file = folder_ / "data";
  std::ofstream(file) << "first";
  const MappedFile mapped(file);
  EXPECT_EQ(mapped.text(), "first");
  EXPECT_FALSE(mapped.changed());
  std::ofstream(file, std::ios::app) << " and more";
  EXPECT_TRUE(mapped.changed());

  const OpenFile open(file);
  EXPECT_FALSE(open.changed());
  std::ofstream(folder_ / "new") << "first and more";
  fs::rename(folder_ / "new", file);  // as a package upgrade puts a new file in place
  EXPECT_TRUE(open.changed());
}

}  // namespace
}  // namespace quorvelle::backend
