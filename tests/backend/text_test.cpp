// What every part of the backend shares for text, files and processes: one UTF-8 decoder, one file held
// open, one way to start an engine's process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "backend/common/MappedFile.h"
#include "backend/common/Spawn.h"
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

// A child gets descriptors 0 to 2 only, no ignored or blocked signal, and the environment it is given,
// whatever the backend holds, ignores or blocks.
TEST(SpawnChild, TheChildGetsItsInputOutputAndEnvironmentOnly) {
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);  // without close-on-exec
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before = {};
  ::sigaction(SIGPIPE, &ignore, &before);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);

  SpawnRequest request;
  request.program = "sh";
  request.searchPath = true;
  request.arguments = {"sh", "-c",
                       "echo $(ls /proc/self/fd); grep -E '^Sig(Ign|Blk)' /proc/self/status; "
                       "echo \"$ONLY\" \"${HOME:-none}\""};
  request.environment = {"ONLY=this", "PATH=/usr/bin:/bin"};
  request.input = out[0];
  request.output = out[1];
  request.quiet = true;
  const Spawned spawned = spawnChild(request);
  SpawnRequest missing = request;
  missing.program = "/nonexistent/engine";
  missing.searchPath = false;
  EXPECT_EQ(spawnChild(missing).error, ENOENT);
  ::sigaction(SIGPIPE, &before, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(leaked[0]);
  ::close(leaked[1]);
  ::close(out[1]);
  ASSERT_EQ(spawned.error, 0);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(spawned.pid, &status, 0), spawned.pid);
  // ls lists its own descriptor of the folder as well: 3.
  EXPECT_TRUE(said.starts_with("0 1 2 3\n")) << said;
  const auto bits = [&](const char* field) {
    const auto at = said.find(field);
    return at == std::string::npos ? ~0ull : std::stoull(said.substr(at + std::strlen(field)), nullptr, 16);
  };
  EXPECT_EQ(bits("SigIgn:\t") & (1ull << (SIGPIPE - 1)), 0u) << said;
  EXPECT_EQ(bits("SigBlk:\t") & (1ull << (SIGTERM - 1)), 0u) << said;
  EXPECT_TRUE(said.ends_with("this none\n")) << said;
}

}  // namespace
}  // namespace quorvelle::backend
