#include "backend/dict/DictdDictionary.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvelle::backend {

namespace {

// An entry longer than this is taken for a corrupt length rather than read (the longest real entries are a
// few kilobytes).
constexpr std::uint64_t kMaxEntryLength = 16u << 20;

std::string describe(const std::filesystem::path& file) {
  return file.string();
}

// A read-only mapping of a whole file; an empty file maps to an empty view.
class MappedFile {
 public:
  MappedFile(const std::filesystem::path& file, const char* role) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (error == ENOENT) {
        throw DictionaryError("The dictionary " + std::string(role) + " " + describe(file) +
                              " does not exist.");
      }
      throw DictionaryError("The dictionary " + std::string(role) + " " + describe(file) +
                            " cannot be opened: " + std::strerror(error) + ".");
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw DictionaryError("The dictionary " + std::string(role) + " " + describe(file) +
                            " is not a regular file.");
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ > 0) {
      void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped == MAP_FAILED) {
        int error = errno;
        ::close(fd);
        throw DictionaryError("The dictionary " + std::string(role) + " " + describe(file) +
                              " cannot be read: " + std::strerror(error) + ".");
      }
      data_ = static_cast<const char*>(mapped);
    }
    ::close(fd);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }

  std::string_view view() const { return {data_ == nullptr ? "" : data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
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

// The gzip header's flags.
constexpr unsigned char kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

class DictdDictionaryImpl final : public DictdDictionary {
 public:
  DictdDictionaryImpl(const std::filesystem::path& indexFile, const std::filesystem::path& dataFile)
      : indexName_(describe(indexFile)),
        dataName_(describe(dataFile)),
        index_(indexFile, "index"),
        data_(dataFile, "file") {
    parseData();
    chooseOrder();
  }

  std::vector<std::string> lookup(std::string_view headword) const override {
    if (headword.empty() || headword.find_first_of("\t\n") != std::string_view::npos) return {};
    std::vector<IndexLine> exact, caseless;
    collect(headword, exact, caseless);
    if (exact.empty() && caseless.empty() && folded_) {
      // An index made without --allchars holds its headwords as dictd's server matches them: lower case,
      // without punctuation; the query is folded the same way.
      std::string key = foldLikeDictd(headword);
      if (!key.empty() && key != headword) collect(key, exact, caseless);
    }
    const std::vector<IndexLine>& found = exact.empty() ? caseless : exact;
    std::vector<std::string> entries;
    entries.reserve(found.size());
    for (const IndexLine& line : found) entries.push_back(readEntry(line));
    return entries;
  }

  bool contains(std::string_view headword) const override {
    if (headword.empty() || headword.find_first_of("\t\n") != std::string_view::npos) return false;
    std::vector<IndexLine> exact, caseless;
    collect(headword, exact, caseless);
    if (exact.empty() && caseless.empty() && folded_) {
      std::string key = foldLikeDictd(headword);
      if (!key.empty() && key != headword) collect(key, exact, caseless);
    }
    return !exact.empty() || !caseless.empty();
  }

 private:
  // --- the data file ---

  [[noreturn]] void corruptData(const std::string& what) const {
    throw DictionaryError("The dictionary file " + dataName_ + " is corrupt: " + what + ".");
  }

  void parseData() {
    std::string_view file = data_.view();
    if (file.size() < 2 || static_cast<unsigned char>(file[0]) != 0x1f ||
        static_cast<unsigned char>(file[1]) != 0x8b) {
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
      throw DictionaryError("The dictionary file " + dataName_ +
                            " is compressed with gzip but has no dictzip chunk table, so it cannot be read "
                            "by entry; recompress it with dictzip.");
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
    std::size_t offset = pos;
    for (std::size_t size : compressedSizes_) {
      chunkOffsets_.push_back(offset);
      offset += size;
    }
    chunkOffsets_.push_back(offset);
    if (offset > file.size()) corruptData("its chunk table reaches past the end of the file");
    compressed_ = true;
  }

  // One chunk's text, inflated on its own (dictzip ends each chunk with a full flush).
  std::shared_ptr<const std::string> inflateChunk(std::size_t i) const {
    std::string_view in = data_.view().substr(chunkOffsets_[i], compressedSizes_[i]);
    auto chunk = std::make_shared<std::string>(chunkLength_, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw DictionaryError("zlib cannot start decompressing.");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(chunk->data());
    stream.avail_out = static_cast<uInt>(chunk->size());
    int result = inflate(&stream, Z_SYNC_FLUSH);
    std::size_t produced = chunk->size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_OK && result != Z_STREAM_END)
      corruptData("chunk " + std::to_string(i) + " does not inflate");
    if (i + 1 < compressedSizes_.size() && produced != chunkLength_) {
      corruptData("chunk " + std::to_string(i) + " inflates to the wrong length");
    }
    chunk->resize(produced);
    return chunk;
  }

  // A chunk from the cache of recently read ones, or inflated and put there. Inflating a 58 KB chunk takes
  // about as long as everything else in a lookup together, and lookups come back to the same chunks (the
  // same word again, its entries' neighbours).
  std::shared_ptr<const std::string> chunk(std::size_t i) const {
    {
      std::lock_guard lock(cacheMutex_);
      for (CachedChunk& cached : cache_) {
        if (cached.text && cached.index == i) {
          cached.lastUse = ++useClock_;
          return cached.text;
        }
      }
    }
    std::shared_ptr<const std::string> text = inflateChunk(i);
    std::lock_guard lock(cacheMutex_);
    if (cache_.size() < kCachedChunks) {
      cache_.push_back({i, text, ++useClock_});
    } else {
      auto oldest =
          std::min_element(cache_.begin(), cache_.end(),
                           [](const CachedChunk& a, const CachedChunk& b) { return a.lastUse < b.lastUse; });
      *oldest = {i, text, ++useClock_};
    }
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
      std::shared_ptr<const std::string> text = chunk(static_cast<std::size_t>(i));
      std::uint64_t from = at - i * chunkLength_;
      std::uint64_t want = std::min<std::uint64_t>(offset + length - at, chunkLength_ - from);
      if (from + want > text->size()) corruptData("an entry lies past the end of the text");
      out.append(*text, static_cast<std::size_t>(from), static_cast<std::size_t>(want));
      at += want;
    }
    return out;
  }

  std::string readEntry(const IndexLine& line) const {
    std::optional<std::uint64_t> offset = decodeNumber(line.offset);
    std::optional<std::uint64_t> length = decodeNumber(line.length);
    if (!offset || !length) {
      throw DictionaryError("The dictionary index " + indexName_ + " is corrupt: the entry for \"" +
                            std::string(line.headword) + "\" has no valid offset and length.");
    }
    if (*length == 0) return {};
    if (*length > kMaxEntryLength) corruptData("an entry's length is implausibly large");
    if (!compressed_) {
      std::string_view file = data_.view();
      if (*offset > file.size() || *length > file.size() - *offset) corruptData("an entry lies past its end");
      return std::string(file.substr(static_cast<std::size_t>(*offset), static_cast<std::size_t>(*length)));
    }
    if (*offset > std::uint64_t{chunkLength_} * compressedSizes_.size())
      corruptData("an entry lies past its end");
    return inflateChunks(*offset, *length);
  }

  // --- the index ---

  // The line that holds byte `at` of the index.
  std::string_view lineAt(std::size_t at) const {
    std::string_view index = index_.view();
    std::size_t start = at == 0 ? 0 : index.rfind('\n', at - 1);
    start = (start == std::string_view::npos || at == 0) ? 0 : start + 1;
    std::size_t end = index.find('\n', at);
    if (end == std::string_view::npos) end = index.size();
    return index.substr(start, end - start);
  }

  // The headword of the first line that starts at or after byte `at`; `lineStart` gets that line's start.
  std::optional<std::string_view> headwordFrom(std::size_t at, std::size_t& lineStart) const {
    std::string_view index = index_.view();
    if (at != 0) {
      std::size_t newline = index.find('\n', at - 1);
      if (newline == std::string_view::npos) return std::nullopt;
      at = newline + 1;
    }
    if (at >= index.size()) return std::nullopt;
    lineStart = at;
    return splitLine(lineAt(at)).headword;
  }

  // The start of the first line whose headword is not below `key` in the index's order: the lines are
  // bisected by byte offset, each probe reading the line that holds the middle byte.
  std::size_t lowerBound(std::string_view key) const {
    std::string_view index = index_.view();
    std::size_t low = 0, high = index.size();  // line starts (or the end); the answer lies in [low, high]
    while (low < high) {
      std::string_view line = lineAt(low + (high - low) / 2);
      std::size_t lineStart = static_cast<std::size_t>(line.data() - index.data());
      if (compareIn(*order_, splitLine(line).headword, key) < 0) {
        low = std::min(lineStart + line.size() + 1, index.size());
      } else {
        high = lineStart;
      }
    }
    return low;
  }

  void collect(std::string_view key, std::vector<IndexLine>& exact, std::vector<IndexLine>& caseless) const {
    const auto take = [&](const IndexLine& line) {
      if (line.headword == key) {
        exact.push_back(line);
      } else if (equalsIgnoringAsciiCase(line.headword, key)) {
        caseless.push_back(line);
      }
    };
    std::string_view index = index_.view();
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
        for (std::size_t at = lowerBound(variant); at < index.size();) {
          std::string_view line = lineAt(at);
          IndexLine parsed = splitLine(line);
          if (compareIn(*order_, parsed.headword, variant) != 0) break;
          // A byte-ordered index meets the same line under one variant only.
          take(parsed);
          at += line.size() + 1;
        }
      }
      return;
    }
    // An index in no order this reader knows: a scan, by memmem for the exact headword, then line by line for
    // other letter cases.
    std::string needle = "\n" + std::string(key) + "\t";
    for (std::size_t at = 0; at < index.size();) {
      std::size_t found;
      if (at == 0 && index.substr(0, needle.size() - 1) == std::string_view(needle).substr(1)) {
        found = 0;
      } else {
        const void* hit = ::memmem(index.data() + at, index.size() - at, needle.data(), needle.size());
        if (hit == nullptr) break;
        found = static_cast<std::size_t>(static_cast<const char*>(hit) - index.data()) + 1;
      }
      std::string_view line = lineAt(found);
      take(splitLine(line));
      at = found + line.size();
    }
    if (!exact.empty()) return;
    for (std::size_t at = 0; at < index.size();) {
      std::string_view line = lineAt(at);
      std::size_t tab = line.find('\t');
      if (tab == key.size() && equalsIgnoringAsciiCase(line.substr(0, tab), key)) take(splitLine(line));
      at += line.size() + 1;
    }
  }

  // Picks the first order that a sample of the index's lines, spread over the whole file, keeps.
  void chooseOrder() {
    std::string_view index = index_.view();
    if (index.empty()) {
      order_ = Order::Bytes;
      return;
    }
    constexpr std::size_t kSamples = 1024;
    std::vector<std::string_view> sample;
    std::size_t step = std::max<std::size_t>(1, index.size() / kSamples);
    std::size_t lastStart = std::string_view::npos;
    for (std::size_t at = 0; at < index.size(); at += step) {
      std::size_t lineStart = 0;
      std::optional<std::string_view> headword = headwordFrom(at, lineStart);
      if (!headword || (lastStart != std::string_view::npos && lineStart <= lastStart)) continue;
      lastStart = lineStart;
      sample.push_back(*headword);
      // and its successor, so that neighbouring lines are compared too
      std::size_t next = lineStart + lineAt(lineStart).size() + 1;
      if (next < index.size()) {
        sample.push_back(splitLine(lineAt(next)).headword);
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
      std::vector<IndexLine> exact, caseless;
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

  std::string indexName_, dataName_;
  MappedFile index_, data_;
  bool compressed_ = false;
  std::size_t chunkLength_ = 0;
  std::vector<std::size_t> compressedSizes_;
  std::vector<std::size_t> chunkOffsets_;  // one past the last chunk at the end
  std::optional<Order> order_;             // none: the index is scanned
  bool folded_ = false;

  struct CachedChunk {
    std::size_t index;
    std::shared_ptr<const std::string> text;
    std::uint64_t lastUse;
  };
  static constexpr std::size_t kCachedChunks = 64;  // about 3.7 MB of text at dictzip's usual chunk length
  mutable std::mutex cacheMutex_;
  mutable std::vector<CachedChunk> cache_;
  mutable std::uint64_t useClock_ = 0;
};

}  // namespace

std::unique_ptr<DictdDictionary> DictdDictionary::open(const std::filesystem::path& indexFile,
                                                       const std::filesystem::path& dataFile) {
  return std::make_unique<DictdDictionaryImpl>(indexFile, dataFile);
}

}  // namespace quorvelle::backend
