#pragma once

// The dictd format's files read by offset, its damage reported once, and its index lines and numbers.
// (Internal to the dictd reader: DictdDictionary.cpp and the files beside it.)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/common/MappedFile.h"
#include "backend/dict/DictdDictionary.h"

namespace quorvelle::backend::dictd {

// An entry longer than this is taken for a corrupt length rather than read (the longest real entries are a
// few kilobytes).
constexpr std::uint64_t kMaxEntryLength = 16u << 20;

inline std::string describe(const std::filesystem::path& file) {
  return file.string();
}

// The longest index line read; a longer one is taken for damage.
constexpr std::size_t kMaxLineLength = 64u << 10;

// The damage met on this thread since DictdDictionary::takeDamageSeen() last took it.
inline thread_local std::vector<std::string> damageSeen;

inline void noteDamageSeen(const std::string& sentence) {
  if (damageSeen.size() < 16 && std::find(damageSeen.begin(), damageSeen.end(), sentence) == damageSeen.end())
    damageSeen.push_back(sentence);
}

// Says once on stderr that a file is damaged (the same sentence again is not repeated), and returns the
// error to throw.
inline DamagedDictionary reportDamage(const std::string& sentence) {
  noteDamageSeen(sentence);
  static std::mutex mutex;
  static std::set<std::string> reported;
  {
    const std::lock_guard lock(mutex);
    if (reported.size() < 1000 && reported.insert(sentence).second) {
      std::fprintf(stderr, "quorvelle-backend: %s\n", sentence.c_str());
    }
  }
  return DamagedDictionary(sentence);
}

[[noreturn]] inline void damaged(const std::string& file, const std::string& what) {
  throw reportDamage("The dictionary file " + file + " is damaged: " + what + ".");
}

// A dictionary file read by offset (pread), never mapped: a file that an administrator truncates or copies
// over while it is in use gives short reads, which are reported as damage, not a SIGBUS. Only regular
// files are read, and opening never blocks (a FIFO in the folder is refused at once).
class DictionaryFile {
 public:
  // `reports`: damage is also said on stderr (not for a copy, which is dropped for its original).
  DictionaryFile(const std::filesystem::path& file, const char* role, bool reports = true)
      : name_(describe(file)), reports_(reports), file_(open(file, name_, role, reports)) {}
  DictionaryFile(const DictionaryFile&) = delete;
  DictionaryFile& operator=(const DictionaryFile&) = delete;

  const std::string& name() const { return name_; }
  // The size it had when it was opened.
  std::uint64_t size() const { return file_.size(); }

  // The bytes [offset, offset + length) clipped to the size at opening. A file found shorter than that is
  // damaged.
  std::string read(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t size = file_.size();
    if (offset >= size) return {};
    length = std::min(length, size - offset);
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n =
          ::pread(file_.fd(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::string("it cannot be read (") + std::strerror(errno) + ")");
      if (n == 0) fail("it became shorter while in use");
      got += static_cast<std::size_t>(n);
    }
    return out;
  }

  // Whether the file changed since it was opened (OpenFile::changed()).
  bool changed() const { return file_.changed(); }

  // Throws the damage `what` of this file.
  [[noreturn]] void fail(const std::string& what) const {
    raise("The dictionary file " + name_ + " is damaged: " + what + ".");
  }
  // Throws the damage that `sentence` says.
  [[noreturn]] void raise(const std::string& sentence) const {
    if (reports_) throw reportDamage(sentence);
    throw DamagedDictionary(sentence);
  }

  // The file as opened, told apart from any other and from itself changed: its name, size, time of change
  // and inode.
  std::string identity() const {
    struct stat st = {};
    if (::fstat(file_.fd(), &st) != 0) return {};
    return name_ + "\n" + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_dev) + " " +
           std::to_string(st.st_ino);
  }

 private:
  static OpenFile open(const std::filesystem::path& file, const std::string& name, const char* role,
                       bool reports) {
    try {
      return OpenFile(file);
    } catch (const FileOpenError& e) {
      if (e.error() == ENOENT) {
        throw DictionaryError("The dictionary " + std::string(role) + " " + name + " does not exist.");
      }
      const std::string what = e.error() == 0
                                   ? std::string("it is not a regular file")
                                   : std::string("it cannot be opened (") + std::strerror(e.error()) + ")";
      if (reports) damaged(name, what);
      throw DamagedDictionary("The dictionary file " + name + " is damaged: " + what + ".");
    }
  }

  std::string name_;
  bool reports_;
  OpenFile file_;
};

// dictd's base64 numbers: most significant digit first, digits A-Z a-z 0-9 + /.
inline std::optional<std::uint64_t> decodeNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;  // 60 bits: far past any real file
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit;
    if (c >= 'A' && c <= 'Z') {
      digit = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0' + 52;
    } else if (c == '+') {
      digit = 62;
    } else if (c == '/') {
      digit = 63;
    } else {
      return std::nullopt;
    }
    value = value * 64 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// One line of the index: the headword and its entry's place in the data file.
struct IndexLine {
  std::string_view headword;
  std::string_view offset;
  std::string_view length;
};

inline IndexLine splitLine(std::string_view line) {
  IndexLine parsed;
  std::size_t tab1 = line.find('\t');
  parsed.headword = line.substr(0, tab1);
  if (tab1 == std::string_view::npos) return parsed;
  std::size_t tab2 = line.find('\t', tab1 + 1);
  parsed.offset =
      line.substr(tab1 + 1, tab2 == std::string_view::npos ? std::string_view::npos : tab2 - tab1 - 1);
  if (tab2 == std::string_view::npos) return parsed;
  std::string_view rest = line.substr(tab2 + 1);
  // A fourth field (dictfmt's original headword) may follow.
  parsed.length = rest.substr(0, rest.find('\t'));
  if (!parsed.length.empty() && parsed.length.back() == '\r') parsed.length.remove_suffix(1);
  return parsed;
}

inline std::string_view headwordOf(std::string_view line) {
  return line.substr(0, line.find('\t'));
}

}  // namespace quorvelle::backend::dictd
