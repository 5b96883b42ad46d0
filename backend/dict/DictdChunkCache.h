#pragma once

// The text of the chunks read recently, of every dictionary together, within a budget of memory.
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

inline std::uint64_t nextDictionarySerial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

}  // namespace quorvelle::backend::dictd
