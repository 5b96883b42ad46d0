#pragma once

// The copies in short chunks of large dictzip files, made in the background, and which of them a lookup
// reads. (Internal to the dictd reader: DictdDictionary.cpp and the files beside it.)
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

#include "backend/dict/DictdChunkCache.h"
#include "backend/dict/DictdFormat.h"
#include "backend/dict/DictzipChunks.h"

namespace quorvelle::backend::dictd {

// A data file with its layout, as lookups read it: the original or its copy in short chunks.
struct DataSource {
  DataSource(const DictionaryFile& file, ChunkTable layout) : data(file), table(std::move(layout)) {}
  DataSource(std::unique_ptr<DictionaryFile> file, ChunkTable layout)
      : owned(std::move(file)), data(*owned), table(std::move(layout)) {}
  ~DataSource() { ChunkCache::instance().forget(serial); }
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  std::unique_ptr<DictionaryFile> owned;
  const DictionaryFile& data;
  const ChunkTable table;
  const std::uint64_t serial = nextDictionarySerial();  // its chunks' key in the cache
};

// The first line of a copy's gzip comment, with the version of its making: a copy of an earlier version is
// made again (version 2 deflates with fixed codes, which inflate faster than the codes of version 1).
constexpr std::string_view kCopyMark = "quorvelle dictionary copy ";
constexpr std::string_view kCopyVersion = "2";

// What a copy's gzip comment says of its original: the copy is the original's while they agree.
// Its first line marks a copy, its second names the original.
inline std::string copyStamp(const DictionaryFile& original) {
  return std::string(kCopyMark) + std::string(kCopyVersion) + "\n" + original.identity();
}

// Whether `original` is worth a copy in chunks of `chunkLength`: dictzip in longer chunks, more than the few
// that the chunk cache holds for long.
inline bool worthACopy(const ChunkTable& original, std::size_t chunkLength) {
  return original.compressed && original.chunkLength > 2 * chunkLength && original.count() > 4;
}

// The most chunks a copy's table lists: its extra field holds at most 65535 bytes.
constexpr std::size_t kMaxCopyChunks = 32000;

// Makes the copies that dictionaries ask for, one at a time, on a thread of its own at the lowest priority:
// the original's chunks inflated in turn and deflated again in short ones into NAME.partial (locked, so that
// another process making the same copy is left to it), its text's checksum compared with the original's,
// then renamed to the copy's name.
class CopyMaker {
 public:
  struct Job {
    std::filesystem::path original, copy;
    std::string stamp;
    std::size_t chunkLength;
    std::chrono::steady_clock::time_point notBefore;
  };

  // Destroyed at exit: a copy under way stops within a chunk, its partial file removed.
  static CopyMaker& instance() {
    static CopyMaker maker;
    return maker;
  }

  void request(Job job) {
    const std::lock_guard lock(mutex_);
    if (!wanted_.insert(job.copy.string()).second) return;
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    wake_.notify_all();
  }

  // Counts the copies made: a dictionary waiting for one looks again when it has changed.
  std::uint64_t made() const { return made_.load(); }

  bool waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return jobs_.empty() && !busy_; });
  }

 private:
  CopyMaker() = default;

  void run(std::stop_token stop) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19);
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      if (jobs_.empty()) {
        wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
        continue;
      }
      const auto notBefore = jobs_.front().notBefore;
      if (std::chrono::steady_clock::now() < notBefore) {
        wake_.wait_until(lock, stop, notBefore, [] { return false; });
        continue;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      bool made = false;
      try {
        if (tidied_.insert(job.copy.parent_path().string()).second) tidy(job.copy.parent_path());
        made = make(job, stop);
      } catch (const std::exception&) {
        made = false;  // the original read badly, the folder is not writable: the original is read
      }
      lock.lock();
      busy_ = false;
      wanted_.erase(job.copy.string());
      if (made) ++made_;
      idle_.notify_all();
    }
    jobs_.clear();
    idle_.notify_all();
  }

  static void putLe16(std::string& out, std::size_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
  }

  static bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Removes from `folder` the copies whose original is gone (its package removed) and the partial files that
  // no process is writing (one that ended while making a copy left it).
  static void tidy(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::filesystem::path& path = entry.path();
      const std::string name = path.filename().string();
      if (!entry.is_regular_file(error)) continue;
      if (name.ends_with(".partial")) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
        ::close(fd);
        continue;
      }
      if (!name.ends_with(".dict.dz")) continue;
      std::string comment;
      try {
        comment = readChunkTable(DictionaryFile(path, "file", false)).comment;
      } catch (const DictionaryError&) {
        continue;  // not a copy this reader can tell the original of: left alone
      }
      // (A copy of any version names its original on its second line.)
      if (!comment.starts_with(kCopyMark)) continue;
      const std::size_t line = comment.find('\n');
      if (line == std::string::npos) continue;
      const std::string original = comment.substr(line + 1, comment.find('\n', line + 1) - line - 1);
      if (!original.empty() && !std::filesystem::exists(original, error) && !error) ::unlink(path.c_str());
    }
  }

  static bool make(const Job& job, const std::stop_token& stop) {
    const DictionaryFile original(job.original, "file", false);
    if (copyStamp(original) != job.stamp) return false;  // changed since it asked
    const ChunkTable table = readChunkTable(original);
    if (!table.compressed || table.count() == 0) return false;
    const std::size_t count = table.count();
    std::vector<char> text(table.chunkLength);
    const std::uint64_t total = std::uint64_t{table.chunkLength} * (count - 1) +
                                inflateChunkInto(original, table, count - 1, text.data());
    if (total == 0) return false;
    std::size_t length = job.chunkLength;
    if (total / length >= kMaxCopyChunks) length = static_cast<std::size_t>(total / kMaxCopyChunks + 1);
    if (length > 0xffff) return false;
    const std::size_t chunks = static_cast<std::size_t>((total + length - 1) / length);

    std::error_code error;
    std::filesystem::create_directories(job.copy.parent_path(), error);
    const std::string partial = job.copy.string() + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;  // another process is making it
    const auto abandon = [&] {
      ::unlink(partial.c_str());
      return false;
    };
    if (::ftruncate(fd, 0) != 0) return abandon();

    // The header: FEXTRA with the chunk table (filled in at the end), FCOMMENT with the stamp.
    std::string header = {'\x1f', '\x8b', '\x08', static_cast<char>(kFlagExtra | kFlagComment), 0, 0, 0,
                          0,      0,      3};
    std::string extra = "RA";
    putLe16(extra, 6 + 2 * chunks);
    putLe16(extra, 1);
    putLe16(extra, length);
    putLe16(extra, chunks);
    const std::size_t tableAt = header.size() + 2 + extra.size();
    extra.append(2 * chunks, '\0');
    putLe16(header, extra.size());
    header += extra;
    header += job.stamp;
    header.push_back('\0');
    if (!writeAll(fd, header)) return abandon();

    z_stream stream{};
    // Fixed codes: a chunk of a few kilobytes inflates in about two thirds of the time that one with codes of
    // its own takes (those are built before each chunk), for a copy about a sixth larger.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_FIXED) != Z_OK)
      return abandon();
    struct Ender {
      z_stream* stream;
      ~Ender() { deflateEnd(stream); }
    } ender{&stream};
    std::string sizes;
    std::string pending;
    std::string out(deflateBound(&stream, length) + 64, '\0');
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (stop.stop_requested()) return abandon();
      const std::size_t produced = inflateChunkInto(original, table, i, text.data());
      crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(produced));
      pending.append(text.data(), produced);
      done += produced;
      std::size_t from = 0;
      while (pending.size() - from >= length || (done == total && from < pending.size())) {
        const std::size_t piece = std::min(length, pending.size() - from);
        const bool last = done == total && from + piece == pending.size();
        stream.next_in = reinterpret_cast<Bytef*>(pending.data() + from);
        stream.avail_in = static_cast<uInt>(piece);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        const int result = deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
        // All of the piece taken and its deflated bytes out (a full output buffer may hold back more).
        if ((last ? result != Z_STREAM_END : result != Z_OK) || stream.avail_in != 0 || stream.avail_out == 0)
          return abandon();
        const std::size_t size = out.size() - stream.avail_out;
        if (size > 0xffff || sizes.size() / 2 >= chunks) return abandon();
        putLe16(sizes, size);
        if (!writeAll(fd, std::string_view(out.data(), size))) return abandon();
        from += piece;
      }
      pending.erase(0, from);
    }
    // The text read must be the original's whole text: its length and checksum as its gzip trailer says.
    const std::string trailer = original.read(original.size() - 8, 8);
    const auto le32 = [](std::string_view bytes) {
      std::uint32_t value = 0;
      for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
      return value;
    };
    if (done != total || sizes.size() != 2 * chunks || trailer.size() != 8 ||
        le32(trailer) != static_cast<std::uint32_t>(crc) ||
        le32(std::string_view(trailer).substr(4)) != static_cast<std::uint32_t>(total & 0xffffffffu))
      return abandon();
    std::string end;
    for (const std::uint32_t value : {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(total)}) {
      for (int shift = 0; shift < 32; shift += 8) end.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    if (!writeAll(fd, end) ||
        ::pwrite(fd, sizes.data(), sizes.size(), static_cast<off_t>(tableAt)) !=
            static_cast<ssize_t>(sizes.size()) ||
        ::fdatasync(fd) != 0)
      return abandon();
    if (::rename(partial.c_str(), job.copy.c_str()) != 0) return abandon();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  std::deque<Job> jobs_;
  std::set<std::string> wanted_;  // the copies waiting or being made
  std::set<std::string> tidied_;  // the folders tidied (by the thread alone)
  bool busy_ = false;
  std::atomic<std::uint64_t> made_{0};
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

}  // namespace quorvelle::backend::dictd
