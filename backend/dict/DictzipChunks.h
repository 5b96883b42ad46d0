#pragma once

// dictzip: the gzip header's chunk table, and a chunk inflated on its own.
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

#include "backend/dict/DictdFormat.h"

namespace quorvelle::backend::dictd {

// The gzip header's flags.
constexpr unsigned char kFlagHcrc = 0x02, kFlagExtra = 0x04, kFlagName = 0x08, kFlagComment = 0x10;

// The most of the data file's start read for its gzip header: the extra field is at most 64 KiB, and the
// name and comment that follow it are short.
constexpr std::uint64_t kMaxHeaderBytes = 256u << 10;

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
inline ChunkTable readChunkTable(const DictionaryFile& data) {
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
inline std::size_t inflateChunkInto(const DictionaryFile& data, const ChunkTable& table, std::size_t i,
                                    char* out, std::size_t limit) {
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

inline std::size_t inflateChunkInto(const DictionaryFile& data, const ChunkTable& table, std::size_t i,
                                    char* out) {
  return inflateChunkInto(data, table, i, out, table.chunkLength);
}

}  // namespace quorvelle::backend::dictd
