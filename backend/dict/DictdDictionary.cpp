#include "backend/dict/DictdDictionary.h"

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
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <utility>

#include "backend/common/MappedFile.h"

namespace quorvelle::backend {

namespace {

// An entry longer than this is taken for a corrupt length rather than read (the longest real entries are a
// few kilobytes).
constexpr std::uint64_t kMaxEntryLength = 16u << 20;

std::string describe(const std::filesystem::path& file) {
  return file.string();
}

// The longest index line read; a longer one is taken for damage.
constexpr std::size_t kMaxLineLength = 64u << 10;

// The damage met on this thread since takeDamageSeen() last took it.
thread_local std::vector<std::string> damageSeen;

void noteDamageSeen(const std::string& sentence) {
  if (damageSeen.size() < 16 && std::find(damageSeen.begin(), damageSeen.end(), sentence) == damageSeen.end())
    damageSeen.push_back(sentence);
}

// Says once on stderr that a file is damaged (the same sentence again is not repeated), and returns the
// error to throw.
DamagedDictionary reportDamage(const std::string& sentence) {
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

[[noreturn]] void damaged(const std::string& file, const std::string& what) {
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
std::optional<std::uint64_t> decodeNumber(std::string_view digits) {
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

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The orders a dictd index may be sorted in. dictfmt sorts with sort(1): byte order under --allchars in the C
// locale, otherwise "dictionary order, folded case" (-df), which in the C locale ignores every byte that is
// not an ASCII letter, digit or blank, and in a UTF-8 locale keeps the letters beyond ASCII.
enum class Order { Bytes, FoldedCase, DictionaryKeepHigh, DictionaryAscii };
constexpr std::array kOrders{Order::Bytes, Order::FoldedCase, Order::DictionaryKeepHigh,
                             Order::DictionaryAscii};

bool keepsByte(Order order, unsigned char c) {
  switch (order) {
    case Order::Bytes:
    case Order::FoldedCase:
      return true;
    case Order::DictionaryKeepHigh:
      return c >= 0x80 || isAsciiAlnum(c) || c == ' ';
    case Order::DictionaryAscii:
      return isAsciiAlnum(c) || c == ' ';
  }
  return true;
}

int compareIn(Order order, std::string_view a, std::string_view b) {
  if (order == Order::Bytes) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const bool fold = order != Order::Bytes;
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && !keepsByte(order, static_cast<unsigned char>(a[i]))) ++i;
    while (j < b.size() && !keepsByte(order, static_cast<unsigned char>(b[j]))) ++j;
    if (i == a.size() || j == b.size()) break;
    unsigned char x = static_cast<unsigned char>(fold ? asciiLower(a[i]) : a[i]);
    unsigned char y = static_cast<unsigned char>(fold ? asciiLower(b[j]) : b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  bool aLeft = i < a.size(), bLeft = j < b.size();
  return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

// One line of the index: the headword and its entry's place in the data file.
struct IndexLine {
  std::string_view headword;
  std::string_view offset;
  std::string_view length;
};

IndexLine splitLine(std::string_view line) {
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

std::string_view headwordOf(std::string_view line) {
  return line.substr(0, line.find('\t'));
}

// The gzip header's flags.
constexpr unsigned char kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

// The most of the data file's start read for its gzip header: the extra field is at most 64 KiB, and the
// name and comment that follow it are short.
constexpr std::uint64_t kMaxHeaderBytes = 256u << 10;

// A chunk's text. A long one (dictzip's chunks are about 58 KB) has pages of its own that go back to the
// system as soon as it goes: freed in the heap, it would stay with the process. A short one (a copy's 4 KB)
// is in the heap, where the next chunk takes its place: mapping and unmapping pages for each would cost as
// much as inflating it.
class ChunkText {
 public:
  explicit ChunkText(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    if (capacity_ <= kInHeap) {
      data_ = new char[capacity_];
      return;
    }
    capacity_ = (capacity_ + kPage - 1) / kPage * kPage;  // what the pages hold
    void* pages = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(pages);
  }
  ChunkText(const ChunkText&) = delete;
  ChunkText& operator=(const ChunkText&) = delete;
  ~ChunkText() {
    if (capacity_ <= kInHeap) {
      delete[] data_;
    } else {
      ::munmap(data_, capacity_);
    }
  }

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  void setSize(std::size_t size) { size_ = std::min(size, capacity_); }
  // Whether the text is the chunk's whole text, not its start.
  bool whole() const { return whole_; }
  void setWhole(bool whole) { whole_ = whole; }
  std::string_view view() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kInHeap = 16u << 10;
  static constexpr std::size_t kPage = 4096;

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool whole_ = false;
};

// The chunks read recently, of every dictionary together, within a budget of memory: inflating a chunk
// takes about as long as everything else in a lookup together, and lookups come back to the same chunks
// (the same word again, its entries' neighbours). The least recently used goes first.
class ChunkCache {
 public:
  // Never destroyed: dictionaries held by other static objects may go after it.
  static ChunkCache& instance() {
    static ChunkCache* const cache = new ChunkCache;
    return *cache;
  }

  std::shared_ptr<const ChunkText> find(std::uint64_t dictionary, std::size_t chunk) {
    const std::lock_guard lock(mutex_);
    const auto found = places_.find(Key{dictionary, chunk});
    if (found == places_.end()) return nullptr;
    used_.splice(used_.begin(), used_, found->second);
    return found->second->text;
  }

  // Keeps `text` unless the cache holds as much of the chunk's text or more; a chunk's start is replaced by
  // more of it.
  void put(std::uint64_t dictionary, std::size_t chunk, std::shared_ptr<const ChunkText> text) {
    const std::lock_guard lock(mutex_);
    const Key key{dictionary, chunk};
    if (const auto found = places_.find(key); found != places_.end()) {
      if (found->second->text->whole() || found->second->text->size() >= text->size()) return;
      bytes_ -= found->second->text->capacity();
      used_.erase(found->second);
      places_.erase(found);
    }
    bytes_ += text->capacity();
    used_.push_front({key, std::move(text)});
    places_.emplace(key, used_.begin());
    while (bytes_ > kBudget && used_.size() > 1) {
      bytes_ -= used_.back().text->capacity();
      places_.erase(used_.back().key);
      used_.pop_back();
    }
  }

  // Drops a dictionary's chunks (it was closed).
  void forget(std::uint64_t dictionary) {
    const std::lock_guard lock(mutex_);
    for (auto entry = used_.begin(); entry != used_.end();) {
      if (entry->key.dictionary != dictionary) {
        ++entry;
        continue;
      }
      bytes_ -= entry->text->capacity();
      places_.erase(entry->key);
      entry = used_.erase(entry);
    }
  }

 private:
  static constexpr std::size_t kBudget = 4u << 20;  // about 70 chunks at dictzip's usual chunk length

  struct Key {
    std::uint64_t dictionary;
    std::size_t chunk;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      return std::hash<std::uint64_t>()(key.dictionary * 0x9E3779B97F4A7C15ull ^ key.chunk);
    }
  };
  struct Entry {
    Key key;
    std::shared_ptr<const ChunkText> text;
  };
  std::mutex mutex_;
  std::list<Entry> used_;  // the most recently used first
  std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> places_;
  std::size_t bytes_ = 0;
};

std::uint64_t nextDictionarySerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

// A data file's layout: plain text, or dictzip's chunks (where each one's deflated bytes lie) and the gzip
// header's comment.
struct ChunkTable {
  bool compressed = false;
  std::size_t chunkLength = 0;
  std::uint64_t start = 0;          // where the first chunk begins
  std::vector<std::uint32_t> ends;  // where each chunk ends, from `start` (at most 65535 chunks of 64 KiB)
  std::string comment;

  std::size_t count() const { return ends.size(); }
  std::uint64_t offset(std::size_t i) const { return start + (i == 0 ? 0 : ends[i - 1]); }
  std::size_t size(std::size_t i) const { return ends[i] - (i == 0 ? 0 : ends[i - 1]); }
  std::uint64_t end() const { return start + (ends.empty() ? 0 : ends.back()); }
};

// Reads the layout of `data`; throws its damage.
ChunkTable readChunkTable(const DictionaryFile& data) {
  ChunkTable table;
  const std::string head = data.read(0, kMaxHeaderBytes);
  std::string_view file = head;
  if (file.size() < 2 || static_cast<unsigned char>(file[0]) != 0x1f ||
      static_cast<unsigned char>(file[1]) != 0x8b) {
    if (data.name().ends_with(".dz")) data.fail("it is not compressed with dictzip");
    return table;  // plain text
  }
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
  if (file.size() < 10 || byte(2) != 8) data.fail("its gzip header is cut short or not deflate");
  unsigned char flags = byte(3);
  std::size_t pos = 10;
  bool haveTable = false;
  if (flags & kFlagExtra) {
    if (pos + 2 > file.size()) data.fail("its gzip header is cut short");
    std::size_t extraLength = byte(pos) | (std::size_t{byte(pos + 1)} << 8);
    pos += 2;
    if (pos + extraLength > file.size()) data.fail("its gzip header is cut short");
    std::size_t end = pos + extraLength;
    std::size_t sub = pos;
    while (sub + 4 <= end) {
      std::size_t subLength = byte(sub + 2) | (std::size_t{byte(sub + 3)} << 8);
      std::size_t body = sub + 4;
      if (body + subLength > end) data.fail("its gzip extra field is cut short");
      if (file[sub] == 'R' && file[sub + 1] == 'A' && !haveTable) {
        if (subLength < 6) data.fail("its chunk table is cut short");
        const auto word = [&](std::size_t at) {
          return std::size_t{byte(at)} | (std::size_t{byte(at + 1)} << 8);
        };
        std::size_t version = word(body);
        table.chunkLength = word(body + 2);
        std::size_t count = word(body + 4);
        if (version != 1) data.fail("its chunk table has an unknown version");
        if (table.chunkLength == 0) data.fail("its chunk length is zero");
        if (6 + 2 * count > subLength) data.fail("its chunk table is cut short");
        table.ends.reserve(count);
        for (std::size_t i = 0, end = 0; i < count; ++i) {
          end += word(body + 6 + 2 * i);
          table.ends.push_back(static_cast<std::uint32_t>(end));
        }
        haveTable = true;
      }
      sub = body + subLength;
    }
    pos = end;
  }
  if (!haveTable) {
    const std::string sentence = "The dictionary file " + data.name() +
                                 " is damaged: it is compressed with gzip but has no dictzip chunk table, so "
                                 "it cannot be read by entry; recompress it with dictzip.";
    data.raise(sentence);
  }
  for (unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    std::size_t nul = file.find('\0', pos);
    if (nul == std::string_view::npos) data.fail("its gzip header is cut short");
    if (flag == kFlagComment) table.comment = file.substr(pos, nul - pos);
    pos = nul + 1;
  }
  if (flags & kFlagHcrc) pos += 2;
  if (pos > file.size()) data.fail("its gzip header is cut short");
  table.start = pos;
  if (table.end() > data.size()) data.fail("its chunk table reaches past the end of the file");
  table.compressed = true;
  return table;
}

// A zlib stream for raw deflate kept by each thread and reset for each chunk: starting one allocates its
// state, and a lookup inflates a chunk for each entry it reads.
class Inflater {
 public:
  static z_stream& reset() {
    thread_local Inflater inflater;
    if (!inflater.started_) {
      if (inflateInit2(&inflater.stream_, -MAX_WBITS) != Z_OK)
        throw DictionaryError("zlib cannot start decompressing.");
      inflater.started_ = true;
    } else if (inflateReset(&inflater.stream_) != Z_OK) {
      throw DictionaryError("zlib cannot start decompressing.");
    }
    return inflater.stream_;
  }

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }

 private:
  z_stream stream_{};
  bool started_ = false;
};

// Chunk `i` of `data` inflated into `out`, its first `limit` bytes at most (the chunk length or less: an
// entry needs the text up to its end only): the length of its text there. dictzip ends each chunk with a
// full flush, so that each inflates on its own.
std::size_t inflateChunkInto(const DictionaryFile& data, const ChunkTable& table, std::size_t i, char* out,
                             std::size_t limit) {
  limit = std::min(limit, table.chunkLength);
  std::string in = data.read(table.offset(i), table.size(i));
  z_stream& stream = Inflater::reset();
  stream.next_in = reinterpret_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(limit);
  const int result = inflate(&stream, Z_SYNC_FLUSH);
  const std::size_t produced = limit - stream.avail_out;
  if (result != Z_OK && result != Z_STREAM_END) data.fail("chunk " + std::to_string(i) + " does not inflate");
  if (i + 1 < table.count() && produced != limit) {
    data.fail("chunk " + std::to_string(i) + " inflates to the wrong length");
  }
  return produced;
}

std::size_t inflateChunkInto(const DictionaryFile& data, const ChunkTable& table, std::size_t i, char* out) {
  return inflateChunkInto(data, table, i, out, table.chunkLength);
}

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
std::string copyStamp(const DictionaryFile& original) {
  return std::string(kCopyMark) + std::string(kCopyVersion) + "\n" + original.identity();
}

// Whether `original` is worth a copy in chunks of `chunkLength`: dictzip in longer chunks, more than the few
// that the chunk cache holds for long.
bool worthACopy(const ChunkTable& original, std::size_t chunkLength) {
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

// One opening of a dictionary's two files, with what was read from them: the chunk table, the index's order
// and a sample of its headwords, and the chunks read recently. Only the pages a lookup needs are read: the
// part of the index between the two sampled headwords around the word, and the chunks of its entries.
class OpenedDictionary {
 public:
  OpenedDictionary(const std::filesystem::path& indexFile, const std::filesystem::path& dataFile,
                   const DictdCopies& copies)
      : index_(indexFile, "index"), data_(dataFile, "file") {
    if (index_.size() == 0) damaged(index_.name(), "it is empty");
    if (data_.size() == 0) damaged(data_.name(), "it is empty");
    // Every line of an index ends in a newline: one that does not was cut short (truncated, or written over
    // in part), and lacks the entries after its end.
    if (index_.read(index_.size() - 1, 1) != "\n")
      damaged(index_.name(), "it is cut short (its last line is unended)");
    original_ = std::make_shared<const DataSource>(data_, readChunkTable(data_));
    source_ = original_;
    chooseOrder();
    if (!copies.folder.empty() && worthACopy(original_->table, copies.chunkLength)) {
      copy_ = copies.folder / dataFile.filename();
      stamp_ = copyStamp(data_);
      copiesMade_ = CopyMaker::instance().made();
      if (auto copy = openCopy()) {
        source_ = std::move(copy);
      } else {
        CopyMaker::instance().request(
            {dataFile, copy_, stamp_, copies.chunkLength, std::chrono::steady_clock::now() + copies.delay});
        awaitingCopy_ = true;
      }
    }
  }
  OpenedDictionary(const OpenedDictionary&) = delete;
  OpenedDictionary& operator=(const OpenedDictionary&) = delete;

  bool changed() const { return index_.changed() || data_.changed(); }

  std::vector<std::string> lookup(std::string_view headword) const {
    std::vector<std::string> exact, caseless;
    find(headword, exact, caseless, false);
    const std::vector<std::string>& found = exact.empty() ? caseless : exact;
    std::vector<std::string> entries;
    entries.reserve(found.size());
    if (found.empty()) return entries;
    const std::shared_ptr<const DataSource> source = current();
    for (const std::string& line : found) entries.push_back(readEntry(source, splitLine(line)));
    return entries;
  }

  bool contains(std::string_view headword) const {
    std::vector<std::string> exact, caseless;
    find(headword, exact, caseless, true);
    return !exact.empty() || !caseless.empty();
  }

 private:
  void find(std::string_view headword, std::vector<std::string>& exact, std::vector<std::string>& caseless,
            bool any) const {
    collect(headword, exact, caseless, any);
    if (exact.empty() && caseless.empty() && folded_) {
      // An index made without --allchars holds its headwords as dictd's server matches them: lower case,
      // without punctuation; the query is folded the same way.
      std::string key = foldLikeDictd(headword);
      if (!key.empty() && key != headword) collect(key, exact, caseless, any);
    }
  }

  // --- the data file and its copy ---

  // The copy, when it is there, complete and still the original's.
  std::shared_ptr<const DataSource> openCopy() const {
    try {
      auto file = std::make_unique<DictionaryFile>(copy_, "file", false);
      ChunkTable table = readChunkTable(*file);
      if (!table.compressed || table.comment != stamp_ || table.end() + 8 != file->size()) return nullptr;
      return std::make_shared<const DataSource>(std::move(file), std::move(table));
    } catch (const DictionaryError&) {
      return nullptr;
    }
  }

  // What lookups read now: the copy from when it is made.
  std::shared_ptr<const DataSource> current() const {
    const std::lock_guard lock(sourceMutex_);
    if (awaitingCopy_ && CopyMaker::instance().made() != copiesMade_) {
      copiesMade_ = CopyMaker::instance().made();
      if (auto copy = openCopy()) {
        source_ = std::move(copy);
        awaitingCopy_ = false;
      }
    }
    return source_;
  }

  // The copy read badly where the original reads: it is dropped, and made again by a later opening.
  void dropCopy(const std::shared_ptr<const DataSource>& copy) const {
    const std::lock_guard lock(sourceMutex_);
    if (source_ != copy) return;
    source_ = original_;
    awaitingCopy_ = false;
    ::unlink(copy_.c_str());
  }

  // A chunk's text from its start on, `length` bytes of it at least where it is that long: from the cache of
  // recently read ones, or inflated as far as that and put there. (An entry reads its last chunk only up to
  // its end: on average half the chunk's text, half its inflating, is left.)
  static std::shared_ptr<const ChunkText> chunk(const DataSource& source, std::size_t i, std::size_t length) {
    const std::size_t whole = source.table.chunkLength;
    length = std::min(length, whole);
    if (auto cached = ChunkCache::instance().find(source.serial, i);
        cached != nullptr && (cached->size() >= length || cached->whole()))
      return cached;
    auto text = std::make_shared<ChunkText>(length);
    text->setSize(inflateChunkInto(source.data, source.table, i, text->data(), length));
    text->setWhole(length == whole);
    ChunkCache::instance().put(source.serial, i, text);
    return text;
  }

  static std::string inflateChunks(const DataSource& source, std::uint64_t offset, std::uint64_t length) {
    const ChunkTable& table = source.table;
    std::uint64_t first = offset / table.chunkLength;
    std::uint64_t last = (offset + length - 1) / table.chunkLength;
    if (last >= table.count()) source.data.fail("an entry lies past its last chunk");
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    std::uint64_t at = offset;  // the next byte of the text to copy
    for (std::uint64_t i = first; i <= last; ++i) {
      std::uint64_t from = at - i * table.chunkLength;
      std::uint64_t want = std::min<std::uint64_t>(offset + length - at, table.chunkLength - from);
      std::shared_ptr<const ChunkText> chunkText =
          chunk(source, static_cast<std::size_t>(i), static_cast<std::size_t>(from + want));
      const std::string_view text = chunkText->view();
      if (from + want > text.size()) source.data.fail("an entry lies past the end of the text");
      out.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(want)));
      at += want;
    }
    return out;
  }

  static std::string readFrom(const DataSource& source, std::uint64_t offset, std::uint64_t length) {
    const ChunkTable& table = source.table;
    if (!table.compressed) {
      if (offset > source.data.size() || length > source.data.size() - offset)
        source.data.fail("an entry lies past its end");
      return source.data.read(offset, length);
    }
    if (offset > std::uint64_t{table.chunkLength} * table.count())
      source.data.fail("an entry lies past its end");
    return inflateChunks(source, offset, length);
  }

  std::string readEntry(const std::shared_ptr<const DataSource>& source, const IndexLine& line) const {
    std::optional<std::uint64_t> offset = decodeNumber(line.offset);
    std::optional<std::uint64_t> length = decodeNumber(line.length);
    if (!offset || !length) {
      damaged(index_.name(),
              "the entry for \"" + std::string(line.headword) + "\" has no valid offset and length");
    }
    if (*length == 0) return {};
    if (*length > kMaxEntryLength) original_->data.fail("an entry's length is implausibly large");
    if (source == original_) return readFrom(*original_, *offset, *length);
    try {
      return readFrom(*source, *offset, *length);
    } catch (const DamagedDictionary&) {
      // The original says whether the entry or the copy is at fault.
      std::string text = readFrom(*original_, *offset, *length);
      dropCopy(source);
      return text;
    }
  }

  // --- the index ---

  // The line that starts at `start` (a line start), without its newline.
  std::string lineFrom(std::uint64_t start) const {
    std::string line;
    for (std::uint64_t at = start, block = 256; at < index_.size();
         at += block, block = std::min<std::uint64_t>(block * 4, 16384)) {
      const std::string piece = index_.read(at, block);
      const std::size_t newline = piece.find('\n');
      line.append(piece, 0, newline);
      if (newline != std::string::npos) break;
      if (line.size() > kMaxLineLength) damaged(index_.name(), "a line is implausibly long");
    }
    return line;
  }

  // The start of the first line that starts at or after byte `at` (the index's size when there is none).
  std::uint64_t lineStartFrom(std::uint64_t at) const {
    if (at == 0) return 0;
    for (std::uint64_t from = at - 1, block = 256; from < index_.size();
         from += block, block = std::min<std::uint64_t>(block * 4, 16384)) {
      const std::string piece = index_.read(from, block);
      const std::size_t newline = piece.find('\n');
      if (newline != std::string::npos) return from + newline + 1;
      if (from + block - at > kMaxLineLength) damaged(index_.name(), "a line is implausibly long");
    }
    return index_.size();
  }

  // Calls `visit` with each line of the index from the first whose headword is not below `key` in the
  // index's order, until it returns false or the index ends. The headwords sampled at opening narrow the
  // search to the lines between two of them, which are read at once and bisected; where they are far apart,
  // the file is bisected by byte offset, each probe reading the first line that starts at or after the
  // middle byte.
  template <class Visit>
  void visitFrom(std::string_view key, Visit visit) const {
    std::uint64_t low = 0, high = index_.size();  // line starts (or the end); the answer lies in [low, high]
    if (!samples_.empty()) {
      const auto after = std::partition_point(samples_.begin(), samples_.end(), [&](const Sample& sample) {
        return compareIn(*order_, sampleHeadword(sample), key) < 0;
      });
      if (after != samples_.end()) high = after->start;
      if (after != samples_.begin()) low = std::prev(after)->start;
    }
    if (high - low <= kReadAtOnce) {
      // The lines from low to high, and some after: the lines that match often go on past high.
      const std::string block = index_.read(low, high - low + kReadPast);
      const std::string_view lines = std::string_view(block).substr(0, static_cast<std::size_t>(high - low));
      std::size_t from = 0, to = lines.size();  // line starts within `lines`
      while (from < to) {
        std::size_t probe = from + (to - from) / 2;
        if (probe > 0) {
          const std::size_t newline = lines.find('\n', probe - 1);
          probe = newline == std::string_view::npos ? to : newline + 1;
        }
        if (probe >= to) probe = from;
        const std::size_t end = std::min(lines.find('\n', probe), lines.size());
        if (compareIn(*order_, headwordOf(lines.substr(probe, end - probe)), key) < 0) {
          from = end + 1;
        } else {
          to = probe;
        }
      }
      // The lines of the block that are whole; the rest is read line by line.
      std::size_t at = std::min(from, block.size());
      for (std::size_t newline; (newline = block.find('\n', at)) != std::string::npos; at = newline + 1) {
        if (!visit(std::string_view(block).substr(at, newline - at))) return;
      }
      if (low + block.size() >= index_.size()) {
        if (at < block.size()) visit(std::string_view(block).substr(at));  // the last line, unended
        return;
      }
      forLinesFrom(low + at, 0, visit);
      return;
    }
    while (low < high) {
      std::uint64_t probe = lineStartFrom(low + (high - low) / 2);
      if (probe >= high) probe = low;  // no line starts in the upper half: the first line decides
      const std::string line = lineFrom(probe);
      if (compareIn(*order_, headwordOf(line), key) < 0) {
        low = std::min<std::uint64_t>(probe + line.size() + 1, index_.size());
      } else {
        high = probe;
      }
    }
    forLinesFrom(low, 0, visit);
  }

  // Calls `visit` with each line of the index from the line start `at` on until it returns false or the
  // index ends, reading it in blocks of at least `block` bytes.
  template <class Visit>
  void forLinesFrom(std::uint64_t at, std::uint64_t block, Visit visit) const {
    block = std::max<std::uint64_t>(block + 256, 4096);
    while (at < index_.size()) {
      const std::string piece = index_.read(at, block);
      std::size_t from = 0;
      for (std::size_t newline; (newline = piece.find('\n', from)) != std::string::npos; from = newline + 1) {
        if (!visit(std::string_view(piece).substr(from, newline - from))) return;
      }
      if (at + piece.size() >= index_.size()) {
        if (from < piece.size()) visit(std::string_view(piece).substr(from));  // the last line, unended
        return;
      }
      if (from == 0) {
        if (piece.size() > kMaxLineLength) damaged(index_.name(), "a line is implausibly long");
        block *= 4;
      }
      at += from;
    }
  }

  // Calls `visit` with each line of the index in turn until it returns false, reading it in blocks.
  template <class Visit>
  void forEachLine(Visit visit) const {
    constexpr std::uint64_t kBlock = 64u << 10;
    std::string carry;
    for (std::uint64_t at = 0; at < index_.size(); at += kBlock) {
      carry += index_.read(at, kBlock);
      std::size_t from = 0;
      for (std::size_t newline; (newline = carry.find('\n', from)) != std::string::npos; from = newline + 1) {
        if (!visit(std::string_view(carry).substr(from, newline - from))) return;
      }
      carry.erase(0, from);
      if (carry.size() > kMaxLineLength) damaged(index_.name(), "a line is implausibly long");
    }
    if (!carry.empty()) visit(std::string_view(carry));
  }

  // The index lines whose headword is `key` (`exact`) or differs from it in ASCII case only (`caseless`),
  // in index order; those in another case are sought only while there is no exact one. With `any`, the
  // search ends at the first spelling found.
  void collect(std::string_view key, std::vector<std::string>& exact, std::vector<std::string>& caseless,
               bool any) const {
    const auto take = [&](std::string_view line) {
      const std::string_view headword = headwordOf(line);
      if (headword == key) {
        exact.emplace_back(line);
      } else if (equalsIgnoringAsciiCase(headword, key)) {
        caseless.emplace_back(line);
      }
    };
    if (order_) {
      // The index holds the key's case variants together only where its order folds case; in byte order
      // they are looked for under the common spellings.
      std::vector<std::string> keys{std::string(key)};
      if (*order_ == Order::Bytes) {
        std::string lower(key), capital, upper(key);
        std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
        capital = lower;
        if (!capital.empty()) capital[0] = upper[0];
        for (std::string* variant : {&lower, &capital, &upper}) {
          if (std::find(keys.begin(), keys.end(), *variant) == keys.end()) keys.push_back(*variant);
        }
      }
      for (const std::string& variant : keys) {
        // A byte-ordered index meets the same line under one variant only, and the key's own lines under
        // the key: the other spellings are needed only where it has none (or, for `any`, no line at all).
        if (!exact.empty() || (any && !caseless.empty())) break;
        visitFrom(variant, [&](std::string_view line) {
          if (compareIn(*order_, headwordOf(line), variant) != 0) return false;
          take(line);
          return true;
        });
      }
      return;
    }
    // An index in no order this reader knows: a scan.
    forEachLine([&](std::string_view line) {
      const std::size_t tab = line.find('\t');
      if (tab == key.size() && equalsIgnoringAsciiCase(line.substr(0, tab), key)) take(line);
      return true;
    });
  }

  // A line of the index read at opening: a headword, an offset and a length within the data. One that is
  // not was written over (another dictionary's index copied over it, or garbage), and the index is damaged.
  void checkSampledLine(std::string_view line) const {
    const IndexLine parsed = splitLine(line);
    const std::optional<std::uint64_t> offset = decodeNumber(parsed.offset);
    const std::optional<std::uint64_t> length = decodeNumber(parsed.length);
    if (!offset || !length) damaged(index_.name(), "a line is not a headword, an offset and a length");
    const ChunkTable& table = original_->table;
    const std::uint64_t text =
        table.compressed ? std::uint64_t{table.chunkLength} * table.count() : data_.size();
    if (*offset > text || *length > text - *offset)
      damaged(index_.name(), "an entry lies past the end of " + data_.name());
  }

  // Picks the first order that a sample of the index's lines, spread over the whole file, keeps; the sample
  // is kept to narrow lookups.
  void chooseOrder() {
    constexpr std::uint64_t kSamples = 1024;
    std::vector<std::string> sample;
    std::vector<std::uint64_t> starts;
    const std::uint64_t step = std::max<std::uint64_t>(1, index_.size() / kSamples);
    std::uint64_t lastStart = 0;
    bool any = false;
    for (std::uint64_t at = 0; at < index_.size(); at += step) {
      const std::uint64_t lineStart = lineStartFrom(at);
      if (lineStart >= index_.size() || (any && lineStart <= lastStart)) continue;
      const std::string line = lineFrom(lineStart);
      checkSampledLine(line);
      sample.emplace_back(headwordOf(line));
      starts.push_back(lineStart);
      lastStart = lineStart;
      any = true;
      // and its successor, so that neighbouring lines are compared too
      const std::uint64_t next = lineStart + line.size() + 1;
      if (next < index_.size()) {
        sample.emplace_back(headwordOf(lineFrom(next)));
        starts.push_back(next);
        lastStart = next;
      }
    }
    for (Order order : kOrders) {
      bool sorted = true;
      for (std::size_t i = 1; i < sample.size() && sorted; ++i)
        sorted = compareIn(order, sample[i - 1], sample[i]) <= 0;
      if (sorted) {
        order_ = order;
        break;
      }
    }
    if (order_) {
      // Those some kilobytes apart: reading the lines between two costs less than keeping more.
      for (std::size_t i = 0; i < sample.size(); ++i) {
        if (!samples_.empty() && starts[i] - samples_.back().start < kSampleGap) continue;
        sampleText_ += sample[i];
        samples_.push_back({static_cast<std::uint32_t>(sampleText_.size()), starts[i]});
      }
      sampleText_.shrink_to_fit();
      samples_.shrink_to_fit();
    }
    // dictfmt without --allchars stores its own header entries ("00-database-short") folded like every
    // other headword.
    if (order_) {
      std::vector<std::string> exact, caseless;
      collect("00databaseshort", exact, caseless, false);
      collect("00databaseinfo", exact, caseless, false);
      folded_ = !exact.empty();
    }
  }

  // A sampled line of the index: where its headword ends in sampleText_, and where the line starts.
  struct Sample {
    std::uint32_t end;
    std::uint64_t start;
  };
  std::string_view sampleHeadword(const Sample& sample) const {
    const std::uint32_t begin = &sample == samples_.data() ? 0 : (&sample - 1)->end;
    return std::string_view(sampleText_).substr(begin, sample.end - begin);
  }

  static std::string foldLikeDictd(std::string_view word) {
    std::string key;
    for (char c : word) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80 || isAsciiAlnum(u) || c == ' ') key.push_back(asciiLower(c));
    }
    return key;
  }

  // Between two sampled headwords at most this far apart, the index is read at once.
  static constexpr std::uint64_t kReadAtOnce = 256u << 10;
  // How far apart the headwords kept from the sample are at least.
  static constexpr std::uint64_t kSampleGap = 4096;
  // How much past the second of them is read with them.
  static constexpr std::uint64_t kReadPast = 1024;

  DictionaryFile index_, data_;
  std::shared_ptr<const DataSource> original_;
  std::optional<Order> order_;  // none: the index is scanned
  bool folded_ = false;
  std::string sampleText_;       // the sampled headwords one after another
  std::vector<Sample> samples_;  // in the index's order; empty when it is scanned

  // The copy in short chunks (empty: none), and what its comment must say.
  std::filesystem::path copy_;
  std::string stamp_;
  mutable std::mutex sourceMutex_;
  mutable std::shared_ptr<const DataSource> source_;
  mutable bool awaitingCopy_ = false;
  mutable std::uint64_t copiesMade_ = 0;  // CopyMaker::made() when the copy was last looked for
};

class DictdDictionaryImpl final : public DictdDictionary {
 public:
  DictdDictionaryImpl(std::filesystem::path indexFile, std::filesystem::path dataFile, DictdCopies copies)
      : indexFile_(std::move(indexFile)),
        dataFile_(std::move(dataFile)),
        copies_(std::move(copies)),
        opened_(std::make_shared<const OpenedDictionary>(indexFile_, dataFile_, copies_)) {}

  std::vector<std::string> lookup(std::string_view headword) const override {
    if (headword.empty() || headword.find_first_of("\t\n") != std::string_view::npos) return {};
    return current()->lookup(headword);
  }

  bool contains(std::string_view headword) const override {
    if (headword.empty() || headword.find_first_of("\t\n") != std::string_view::npos) return false;
    return current()->contains(headword);
  }

 private:
  // The files as they are now: opened again when either changed since (an upgrade renamed a new file over
  // it, or it was changed in place); a lookup under way keeps the opening it started with.
  std::shared_ptr<const OpenedDictionary> current() const {
    const std::lock_guard lock(mutex_);
    if (!opened_ || opened_->changed()) {
      opened_.reset();
      opened_ = std::make_shared<const OpenedDictionary>(indexFile_, dataFile_, copies_);
    }
    return opened_;
  }

  const std::filesystem::path indexFile_, dataFile_;
  const DictdCopies copies_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const OpenedDictionary> opened_;
};

}  // namespace

std::vector<std::string> DictdDictionary::takeDamageSeen() {
  return std::exchange(damageSeen, {});
}

std::unique_ptr<DictdDictionary> DictdDictionary::open(const std::filesystem::path& indexFile,
                                                       const std::filesystem::path& dataFile,
                                                       const DictdCopies& copies) {
  return std::make_unique<DictdDictionaryImpl>(indexFile, dataFile, copies);
}

bool DictdDictionary::waitForCopies(std::chrono::milliseconds timeout) {
  return CopyMaker::instance().waitUntilIdle(timeout);
}

}  // namespace quorvelle::backend
