#pragma once

#include <malloc.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/service/Messages.h"

namespace quorvelle::backend {

// What the allocator hands out for a request of `bytes` (glibc: the size and an 8-byte header, rounded up
// to 16, 32 at least); nothing for nothing.
constexpr std::size_t allocatedBytes(std::size_t bytes) {
  if (bytes == 0) return 0;
  const std::size_t chunk = (bytes + 8 + 15) & ~std::size_t{15};
  return chunk < 32 ? 32 : chunk;
}

// The memory a string holds beyond its own object: none while its text fits in the object itself.
inline std::size_t heldBytes(const std::string& text) {
  return text.capacity() > std::string().capacity() ? allocatedBytes(text.capacity() + 1) : 0;
}

// What an answer holds beyond its own object, trimmed first so that it holds no more than it says.
inline std::size_t heldBytes(Answer& answer) {
  answer.body.shrink_to_fit();
  answer.headers.shrink_to_fit();
  std::size_t bytes = heldBytes(answer.body) + heldBytes(answer.contentType) +
                      allocatedBytes(answer.headers.capacity() * sizeof(answer.headers[0]));
  for (const auto& [name, value] : answer.headers) bytes += heldBytes(name) + heldBytes(value);
  return bytes;
}

// The answers of the most recent requests, by a key that names the request whole; the least recently used
// goes first when `capacity` entries are held, or when they would cost more than `maxBytes` of memory:
// each entry is counted at what it really takes (its key, the value with everything it holds, the list's
// and the index's nodes, the allocator's share of each), so that the bound is what the process holds.
// Values are trimmed as they come in (heldBytes(Value&)). Thread-safe.
template <class Value>
class LruCache {
 public:
  LruCache(std::size_t capacity, std::size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}

  std::optional<Value> get(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto it = index_.find(std::string_view(key));
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->value;
  }

  void put(const std::string& key, Value value) {
    if (capacity_ == 0) return;
    std::string ownKey = key;
    ownKey.shrink_to_fit();
    const std::size_t bytes = kEntryBytes + heldBytes(ownKey) + heldBytes(value);
    if (bytes > maxBytes_) return;
    bool trim = false;
    {
      const std::lock_guard lock(mutex_);
      if (const auto it = index_.find(std::string_view(key)); it != index_.end()) {
        const auto entry = it->second;
        index_.erase(it);
        released_ += entry->bytes;
        bytes_ -= entry->bytes;
        order_.erase(entry);
      }
      order_.push_front(Entry{std::move(ownKey), std::move(value), bytes});
      // The index names the entry by the list's own key, which stays where it is while the entry lives.
      index_.emplace(std::string_view(order_.front().key), order_.begin());
      bytes_ += bytes;
      while (order_.size() > capacity_ || bytes_ > maxBytes_) {
        released_ += order_.back().bytes;
        bytes_ -= order_.back().bytes;
        index_.erase(std::string_view(order_.back().key));
        order_.pop_back();
      }
      if (released_ >= maxBytes_ / 4) {
        released_ = 0;
        trim = true;
      }
    }
    // The allocator keeps what the entries let go of for its own later use, and the heap would grow by
    // the holes between the entries that stay: the whole pages among them go back to the system.
    if (trim) malloc_trim(0);
  }

  // Lets go of every entry.
  void clear() {
    {
      const std::lock_guard lock(mutex_);
      index_.clear();
      order_.clear();
      bytes_ = 0;
      released_ = 0;
    }
    malloc_trim(0);
  }

  // What the entries held now are counted at (see above).
  std::size_t bytes() const {
    const std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::size_t size() const {
    const std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes;
  };
  using Order = std::list<Entry>;
  // An entry's fixed part: its list node (two links and the entry), its index node (a link, the key's
  // view, the position and the cached hash) and its bucket (the index keeps about one per entry).
  static constexpr std::size_t kEntryBytes =
      allocatedBytes(2 * sizeof(void*) + sizeof(Entry)) +
      allocatedBytes(sizeof(void*) + sizeof(std::string_view) + sizeof(typename Order::iterator) +
                     sizeof(std::size_t)) +
      sizeof(void*);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  // What entries that went held since the allocator last gave pages back.
  std::size_t released_ = 0;
  Order order_;
  std::unordered_map<std::string_view, typename Order::iterator> index_;
};

// Whole answers (status, type, headers, body), by request.
using AnswerCache = LruCache<Answer>;

}  // namespace quorvelle::backend
