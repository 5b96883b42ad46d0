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
#include "backend/common/Text.h"
#include "backend/dict/DictdChunkCache.h"
#include "backend/dict/DictdCopier.h"
#include "backend/dict/DictdFormat.h"
#include "backend/dict/DictdIndexOrder.h"
#include "backend/dict/DictzipChunks.h"

namespace quorvelle::backend {

namespace {

using namespace dictd;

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
    const bool folded = find(headword, exact, caseless, false);
    const std::vector<std::string>& found = exact.empty() ? caseless : exact;
    std::vector<std::string> entries;
    entries.reserve(found.size());
    if (found.empty()) return entries;
    const std::shared_ptr<const DataSource> source = current();
    for (const std::string& line : found) {
      std::string entry = readEntry(source, splitLine(line));
      // Folded, "can't" finds "cant" (jargon) and "won't" finds "wont" (a habit): an entry that names the
      // word without its apostrophe is that other word's.
      if (folded && namesAnotherSpelling(entry, headword)) continue;
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  bool contains(std::string_view headword) const {
    std::vector<std::string> exact, caseless;
    find(headword, exact, caseless, true);
    return !exact.empty() || !caseless.empty();
  }

 private:
  // Whether what was found was found by the folded headword.
  bool find(std::string_view headword, std::vector<std::string>& exact, std::vector<std::string>& caseless,
            bool any) const {
    collect(headword, exact, caseless, any);
    bool folded = false;
    if (exact.empty() && caseless.empty() && folded_) {
      // An index made without --allchars holds its headwords as dictd's server matches them: lower case,
      // without punctuation; the query is folded the same way.
      std::string key = foldLikeDictd(headword);
      if (!key.empty() && key != headword) {
        collect(key, exact, caseless, any);
        folded = true;
      }
    }
    if (exact.empty() && caseless.empty()) {
      // FreeDict writes Dutch "ij" as one letter ("tĳd", "wetenschappelĳk"), which nobody types: the word
      // as typed finds the entry written with it. (Only where nothing else is found: "bijou" is French.)
      const std::string ligated = withIjLigature(headword);
      if (ligated != headword) collect(ligated, exact, caseless, any);
    }
    return folded;
  }

  static std::string withIjLigature(std::string_view headword) {
    std::string out;
    out.reserve(headword.size());
    for (std::size_t i = 0; i < headword.size(); ++i) {
      if (i + 1 < headword.size() && (headword[i] == 'i' || headword[i] == 'I') &&
          (headword[i + 1] == 'j' || headword[i + 1] == 'J')) {
        out += "\u0133";  // in small letters, as FreeDict writes its headwords: "IJdel" finds "ĳdel"
        ++i;
      } else {
        out += headword[i];
      }
    }
    return out;
  }

  // Whether the entry's own first line names a word that folds like `headword` but lacks its apostrophe
  // ("cant /kˈant/" for "can't"): another word, where "e-mail" and "email" are one. An entry whose first
  // line names nothing that folds so says nothing either way, and is kept.
  static bool namesAnotherSpelling(std::string_view entry, std::string_view headword) {
    if (headword.find('\'') == std::string_view::npos) return false;
    std::string_view named = entry.substr(0, std::min(entry.find('\n'), entry.find(" /")));
    while (!named.empty() && (named.back() == ' ' || named.back() == '\r')) named.remove_suffix(1);
    return named.find('\'') == std::string_view::npos && foldLikeDictd(named) == foldLikeDictd(headword);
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
        std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return asciiLower(c); });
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
    // Every letter in small letters, as dictd folds them: "Überblick" is "überblick", "Öl" "öl".
    const std::string lower = lowerCaseLetters(word);
    std::string key;
    for (char c : lower) {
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
