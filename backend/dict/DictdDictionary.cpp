#include "backend/dict/DictdDictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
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

// Says once on stderr that a file is damaged (the same sentence again is not repeated), and returns the
// error to throw.
DamagedDictionary reportDamage(const std::string& sentence) {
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
  DictionaryFile(const std::filesystem::path& file, const char* role)
      : name_(describe(file)), file_(open(file, name_, role)) {}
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
      if (n < 0) damaged(name_, std::string("it cannot be read (") + std::strerror(errno) + ")");
      if (n == 0) damaged(name_, "it became shorter while in use");
      got += static_cast<std::size_t>(n);
    }
    return out;
  }

  // Whether the file changed since it was opened (OpenFile::changed()).
  bool changed() const { return file_.changed(); }

 private:
  static OpenFile open(const std::filesystem::path& file, const std::string& name, const char* role) {
    try {
      return OpenFile(file);
    } catch (const FileOpenError& e) {
      if (e.error() == ENOENT) {
        throw DictionaryError("The dictionary " + std::string(role) + " " + name + " does not exist.");
      }
      if (e.error() == 0) damaged(name, "it is not a regular file");
      damaged(name, std::string("it cannot be opened (") + std::strerror(e.error()) + ")");
    }
  }

  std::string name_;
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

// A chunk's text, in pages of its own that go back to the system as soon as it goes (chunks are about 58 KB:
// freed in the heap, they would stay with the process).
class ChunkText {
 public:
  explicit ChunkText(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
    void* pages = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(pages);
  }
  ChunkText(const ChunkText&) = delete;
  ChunkText& operator=(const ChunkText&) = delete;
  ~ChunkText() { ::munmap(data_, capacity_); }

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  void setSize(std::size_t size) { size_ = std::min(size, capacity_); }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// The chunks read recently, of every dictionary together, within a budget of memory: inflating a chunk
// takes about as long as everything else in a lookup together, and lookups come back to the same chunks
// (the same word again, its entries' neighbours).
class ChunkCache {
 public:
  // Never destroyed: dictionaries held by other static objects may go after it.
  static ChunkCache& instance() {
    static ChunkCache* const cache = new ChunkCache;
    return *cache;
  }

  std::shared_ptr<const ChunkText> find(std::uint64_t dictionary, std::size_t chunk) {
    const std::lock_guard lock(mutex_);
    for (Entry& entry : entries_) {
      if (entry.dictionary == dictionary && entry.chunk == chunk) {
        entry.lastUse = ++clock_;
        return entry.text;
      }
    }
    return nullptr;
  }

  void put(std::uint64_t dictionary, std::size_t chunk, std::shared_ptr<const ChunkText> text) {
    const std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      if (entry.dictionary == dictionary && entry.chunk == chunk) return;
    }
    bytes_ += text->capacity();
    entries_.push_back({dictionary, chunk, std::move(text), ++clock_});
    while (bytes_ > kBudget && entries_.size() > 1) {
      const auto oldest =
          std::min_element(entries_.begin(), entries_.end(),
                           [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
      bytes_ -= oldest->text->capacity();
      entries_.erase(oldest);
    }
  }

  // Drops a dictionary's chunks (it was closed).
  void forget(std::uint64_t dictionary) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) {
      if (entry.dictionary != dictionary) return false;
      bytes_ -= entry.text->capacity();
      return true;
    });
  }

 private:
  static constexpr std::size_t kBudget = 4u << 20;  // about 70 chunks at dictzip's usual chunk length

  struct Entry {
    std::uint64_t dictionary;
    std::size_t chunk;
    std::shared_ptr<const ChunkText> text;
    std::uint64_t lastUse;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

std::uint64_t nextDictionarySerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

// One opening of a dictionary's two files, with what was read from them: the chunk table, the index's order
// and the chunks read recently. Only the pages a lookup needs are read: the index is bisected by reads of
// single lines.
class OpenedDictionary {
 public:
  OpenedDictionary(const std::filesystem::path& indexFile, const std::filesystem::path& dataFile)
      : index_(indexFile, "index"), data_(dataFile, "file") {
    if (index_.size() == 0) damaged(index_.name(), "it is empty");
    if (data_.size() == 0) damaged(data_.name(), "it is empty");
    parseData();
    chooseOrder();
  }
  ~OpenedDictionary() { ChunkCache::instance().forget(serial_); }
  OpenedDictionary(const OpenedDictionary&) = delete;
  OpenedDictionary& operator=(const OpenedDictionary&) = delete;

  bool changed() const { return index_.changed() || data_.changed(); }

  std::vector<std::string> lookup(std::string_view headword) const {
    std::vector<std::string> exact, caseless;
    find(headword, exact, caseless);
    const std::vector<std::string>& found = exact.empty() ? caseless : exact;
    std::vector<std::string> entries;
    entries.reserve(found.size());
    for (const std::string& line : found) entries.push_back(readEntry(splitLine(line)));
    return entries;
  }

  bool contains(std::string_view headword) const {
    std::vector<std::string> exact, caseless;
    find(headword, exact, caseless);
    return !exact.empty() || !caseless.empty();
  }

 private:
  void find(std::string_view headword, std::vector<std::string>& exact,
            std::vector<std::string>& caseless) const {
    collect(headword, exact, caseless);
    if (exact.empty() && caseless.empty() && folded_) {
      // An index made without --allchars holds its headwords as dictd's server matches them: lower case,
      // without punctuation; the query is folded the same way.
      std::string key = foldLikeDictd(headword);
      if (!key.empty() && key != headword) collect(key, exact, caseless);
    }
  }

  // --- the data file ---

  [[noreturn]] void corruptData(const std::string& what) const { damaged(data_.name(), what); }

  void parseData() {
    const std::string head = data_.read(0, kMaxHeaderBytes);
    std::string_view file = head;
    if (file.size() < 2 || static_cast<unsigned char>(file[0]) != 0x1f ||
        static_cast<unsigned char>(file[1]) != 0x8b) {
      if (data_.name().ends_with(".dz")) damaged(data_.name(), "it is not compressed with dictzip");
      return;  // plain text
    }
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(file[at]); };
    if (file.size() < 10 || byte(2) != 8) corruptData("its gzip header is cut short or not deflate");
    unsigned char flags = byte(3);
    std::size_t pos = 10;
    bool haveTable = false;
    if (flags & kFlagExtra) {
      if (pos + 2 > file.size()) corruptData("its gzip header is cut short");
      std::size_t extraLength = byte(pos) | (std::size_t{byte(pos + 1)} << 8);
      pos += 2;
      if (pos + extraLength > file.size()) corruptData("its gzip header is cut short");
      std::size_t end = pos + extraLength;
      std::size_t sub = pos;
      while (sub + 4 <= end) {
        std::size_t subLength = byte(sub + 2) | (std::size_t{byte(sub + 3)} << 8);
        std::size_t body = sub + 4;
        if (body + subLength > end) corruptData("its gzip extra field is cut short");
        if (file[sub] == 'R' && file[sub + 1] == 'A' && !haveTable) {
          if (subLength < 6) corruptData("its chunk table is cut short");
          const auto word = [&](std::size_t at) {
            return std::size_t{byte(at)} | (std::size_t{byte(at + 1)} << 8);
          };
          std::size_t version = word(body);
          chunkLength_ = word(body + 2);
          std::size_t count = word(body + 4);
          if (version != 1) corruptData("its chunk table has an unknown version");
          if (chunkLength_ == 0) corruptData("its chunk length is zero");
          if (6 + 2 * count > subLength) corruptData("its chunk table is cut short");
          compressedSizes_.reserve(count);
          for (std::size_t i = 0; i < count; ++i) compressedSizes_.push_back(word(body + 6 + 2 * i));
          haveTable = true;
        }
        sub = body + subLength;
      }
      pos = end;
    }
    if (!haveTable) {
      throw reportDamage(
          "The dictionary file " + data_.name() +
          " is damaged: it is compressed with gzip but has no dictzip chunk table, so it cannot "
          "be read by entry; recompress it with dictzip.");
    }
    for (unsigned char flag : {kFlagName, kFlagComment}) {
      if (!(flags & flag)) continue;
      std::size_t nul = file.find('\0', pos);
      if (nul == std::string_view::npos) corruptData("its gzip header is cut short");
      pos = nul + 1;
    }
    if (flags & kFlagHcrc) pos += 2;
    if (pos > file.size()) corruptData("its gzip header is cut short");
    chunkOffsets_.reserve(compressedSizes_.size() + 1);
    std::uint64_t offset = pos;
    for (std::size_t size : compressedSizes_) {
      chunkOffsets_.push_back(offset);
      offset += size;
    }
    chunkOffsets_.push_back(offset);
    if (offset > data_.size()) corruptData("its chunk table reaches past the end of the file");
    compressed_ = true;
  }

  // One chunk's text, inflated on its own (dictzip ends each chunk with a full flush).
  std::shared_ptr<const ChunkText> inflateChunk(std::size_t i) const {
    std::string in = data_.read(chunkOffsets_[i], compressedSizes_[i]);
    auto chunk = std::make_shared<ChunkText>(chunkLength_);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw DictionaryError("zlib cannot start decompressing.");
    stream.next_in = reinterpret_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(chunk->data());
    stream.avail_out = static_cast<uInt>(chunkLength_);
    int result = inflate(&stream, Z_SYNC_FLUSH);
    std::size_t produced = chunkLength_ - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END)
      corruptData("chunk " + std::to_string(i) + " does not inflate");
    if (i + 1 < compressedSizes_.size() && produced != chunkLength_) {
      corruptData("chunk " + std::to_string(i) + " inflates to the wrong length");
    }
    chunk->setSize(produced);
    return chunk;
  }

  // A chunk from the cache of recently read ones, or inflated and put there.
  std::shared_ptr<const ChunkText> chunk(std::size_t i) const {
    if (auto cached = ChunkCache::instance().find(serial_, i)) return cached;
    std::shared_ptr<const ChunkText> text = inflateChunk(i);
    ChunkCache::instance().put(serial_, i, text);
    return text;
  }

  std::string inflateChunks(std::uint64_t offset, std::uint64_t length) const {
    std::uint64_t first = offset / chunkLength_;
    std::uint64_t last = (offset + length - 1) / chunkLength_;
    if (last >= compressedSizes_.size()) corruptData("an entry lies past its last chunk");
    std::string out;
    out.reserve(static_cast<std::size_t>(length));
    std::uint64_t at = offset;  // the next byte of the text to copy
    for (std::uint64_t i = first; i <= last; ++i) {
      std::shared_ptr<const ChunkText> chunkText = chunk(static_cast<std::size_t>(i));
      const std::string_view text = chunkText->view();
      std::uint64_t from = at - i * chunkLength_;
      std::uint64_t want = std::min<std::uint64_t>(offset + length - at, chunkLength_ - from);
      if (from + want > text.size()) corruptData("an entry lies past the end of the text");
      out.append(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(want)));
      at += want;
    }
    return out;
  }

  std::string readEntry(const IndexLine& line) const {
    std::optional<std::uint64_t> offset = decodeNumber(line.offset);
    std::optional<std::uint64_t> length = decodeNumber(line.length);
    if (!offset || !length) {
      damaged(index_.name(),
              "the entry for \"" + std::string(line.headword) + "\" has no valid offset and length");
    }
    if (*length == 0) return {};
    if (*length > kMaxEntryLength) corruptData("an entry's length is implausibly large");
    if (!compressed_) {
      if (*offset > data_.size() || *length > data_.size() - *offset)
        corruptData("an entry lies past its end");
      return data_.read(*offset, *length);
    }
    if (*offset > std::uint64_t{chunkLength_} * compressedSizes_.size())
      corruptData("an entry lies past its end");
    return inflateChunks(*offset, *length);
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

  // The start of the first line whose headword is not below `key` in the index's order: the lines are
  // bisected by byte offset, each probe reading the first line that starts at or after the middle byte.
  std::uint64_t lowerBound(std::string_view key) const {
    std::uint64_t low = 0, high = index_.size();  // line starts (or the end); the answer lies in [low, high]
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
    return low;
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

  void collect(std::string_view key, std::vector<std::string>& exact,
               std::vector<std::string>& caseless) const {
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
        for (std::uint64_t at = lowerBound(variant); at < index_.size();) {
          const std::string line = lineFrom(at);
          if (compareIn(*order_, headwordOf(line), variant) != 0) break;
          // A byte-ordered index meets the same line under one variant only.
          take(line);
          at += line.size() + 1;
        }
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

  // Picks the first order that a sample of the index's lines, spread over the whole file, keeps.
  void chooseOrder() {
    constexpr std::uint64_t kSamples = 1024;
    std::vector<std::string> sample;
    const std::uint64_t step = std::max<std::uint64_t>(1, index_.size() / kSamples);
    std::uint64_t lastStart = 0;
    bool any = false;
    for (std::uint64_t at = 0; at < index_.size(); at += step) {
      const std::uint64_t lineStart = lineStartFrom(at);
      if (lineStart >= index_.size() || (any && lineStart <= lastStart)) continue;
      const std::string line = lineFrom(lineStart);
      sample.emplace_back(headwordOf(line));
      lastStart = lineStart;
      any = true;
      // and its successor, so that neighbouring lines are compared too
      const std::uint64_t next = lineStart + line.size() + 1;
      if (next < index_.size()) {
        sample.emplace_back(headwordOf(lineFrom(next)));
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
    // dictfmt without --allchars stores its own header entries ("00-database-short") folded like every
    // other headword.
    if (order_) {
      std::vector<std::string> exact, caseless;
      collect("00databaseshort", exact, caseless);
      collect("00databaseinfo", exact, caseless);
      folded_ = !exact.empty();
    }
  }

  static std::string foldLikeDictd(std::string_view word) {
    std::string key;
    for (char c : word) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80 || isAsciiAlnum(u) || c == ' ') key.push_back(asciiLower(c));
    }
    return key;
  }

  DictionaryFile index_, data_;
  bool compressed_ = false;
  std::size_t chunkLength_ = 0;
  std::vector<std::size_t> compressedSizes_;
  std::vector<std::uint64_t> chunkOffsets_;  // one past the last chunk at the end
  std::optional<Order> order_;               // none: the index is scanned
  bool folded_ = false;

  const std::uint64_t serial_ = nextDictionarySerial();  // its chunks' key in the cache
};

class DictdDictionaryImpl final : public DictdDictionary {
 public:
  DictdDictionaryImpl(std::filesystem::path indexFile, std::filesystem::path dataFile)
      : indexFile_(std::move(indexFile)),
        dataFile_(std::move(dataFile)),
        opened_(std::make_shared<const OpenedDictionary>(indexFile_, dataFile_)) {}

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
      opened_ = std::make_shared<const OpenedDictionary>(indexFile_, dataFile_);
    }
    return opened_;
  }

  const std::filesystem::path indexFile_, dataFile_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const OpenedDictionary> opened_;
};

}  // namespace

std::unique_ptr<DictdDictionary> DictdDictionary::open(const std::filesystem::path& indexFile,
                                                       const std::filesystem::path& dataFile) {
  return std::make_unique<DictdDictionaryImpl>(indexFile, dataFile);
}

}  // namespace quorvelle::backend
