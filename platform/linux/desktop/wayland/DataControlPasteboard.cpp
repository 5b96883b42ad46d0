#include "platform/linux/desktop/wayland/DataControlPasteboard.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/Log.h"
#include "platform/linux/desktop/wayland/WaylandConnection.h"
#include "platform/linux/desktop/x11/X11SelectionReader.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace platform {
namespace {

constexpr std::size_t kChunk = 64u << 10;
// How long a write to the compositor waits for its answer (a change count, the initial selections).
constexpr int kRoundtripMs = 500;

// Writes to a pipe whose reader may have gone: that is an error of this write (EPIPE), not a signal that
// ends the program. SIGPIPE is held back on this thread for the call and a SIGPIPE it raised is taken
// off again; one that was pending before stays pending.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written;
  do {
    written = ::write(fd, data, size);
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  if (written < 0 && error == EPIPE && !pendingBefore) {
    const timespec zero{};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

}  // namespace

// An offer of the compositor: the types a selection's owner offers, announced before the selection event
// that names it. Destroyed when no selection and no read holds it any more.
struct DataControlPasteboard::Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
  explicit Offer(zwlr_data_control_offer_v1* p) : proxy(p) {}
  ~Offer() {
    if (proxy != nullptr) zwlr_data_control_offer_v1_destroy(proxy);
  }
  Offer(const Offer&) = delete;
  Offer& operator=(const Offer&) = delete;
};

// What this program put on a selection, served from memory while the selection is its own.
struct DataControlPasteboard::Source {
  DataControlPasteboard* owner = nullptr;
  Selection* selection = nullptr;
  zwlr_data_control_source_v1* proxy = nullptr;
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> entries;
  ~Source() {
    if (proxy != nullptr) zwlr_data_control_source_v1_destroy(proxy);
  }
  const std::shared_ptr<const std::string>* find(std::string_view type) const {
    for (const auto& [name, data] : entries)
      if (name == type) return &data;
    return nullptr;
  }
};

struct DataControlPasteboard::Selection {
  bool primary = false;
  std::shared_ptr<Offer> offer;  // the owner's offer; null when the selection is empty
  std::unique_ptr<Source> own;   // set while this program owns the selection
  std::int64_t changeCount = 0;
};

// One type asked of a selection's owner, read from the pipe as it fills.
struct DataControlPasteboard::PipeRead {
  int fd = -1;
  std::shared_ptr<Offer> offer;  // kept alive while its answer comes
  std::string data;
  std::size_t maxBytes = 0;
  std::function<void(std::optional<std::string>)> completion;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> timer;
  ~PipeRead() {
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
};

// One request for this program's data, written as the reader's pipe drains.
struct DataControlPasteboard::PipeWrite {
  int fd = -1;
  std::shared_ptr<const std::string> data;
  std::size_t written = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> timer;
  ~PipeWrite() {
    notifier.reset();
    if (fd >= 0) ::close(fd);
  }
};

struct DataControlPasteboard::Snapshot {
  ItemsCompletion completion;
  std::shared_ptr<Offer> offer;
  std::int64_t changeCount = 0;
  std::size_t next = 0;
  PasteboardItem item;
  std::size_t bytes = 0;
};

namespace {

const zwlr_data_control_offer_v1_listener offerListener = {
    .offer =
        [](void* data, zwlr_data_control_offer_v1*, const char* type) {
          auto* offer = static_cast<DataControlPasteboard::Offer*>(data);
          if (std::find(offer->types.begin(), offer->types.end(), type) == offer->types.end())
            offer->types.emplace_back(type);
        },
};

}  // namespace

std::unique_ptr<DataControlPasteboard> DataControlPasteboard::create(WaylandConnection& wayland,
                                                                     std::chrono::milliseconds deadline) {
  auto* manager =
      static_cast<zwlr_data_control_manager_v1*>(wayland.bind(zwlr_data_control_manager_v1_interface, 2));
  if (manager == nullptr) return nullptr;
  if (wayland.seat() == nullptr) {
    log(LogLevel::info, "DataControlPasteboard: the compositor has no seat");
    zwlr_data_control_manager_v1_destroy(manager);
    return nullptr;
  }
  return std::unique_ptr<DataControlPasteboard>(new DataControlPasteboard(wayland, manager, deadline));
}

DataControlPasteboard::DataControlPasteboard(WaylandConnection& wayland,
                                             zwlr_data_control_manager_v1* manager,
                                             std::chrono::milliseconds deadline)
    : wayland_(wayland),
      manager_(manager),
      deadline_(deadline),
      clipboard_(std::make_unique<Selection>()),
      primary_(std::make_unique<Selection>()),
      context_(std::make_unique<QObject>()),
      alive_(std::make_shared<bool>(true)) {
  primary_->primary = true;
  static const zwlr_data_control_device_v1_listener deviceListener = {
      .data_offer =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<DataControlPasteboard*>(data);
            auto offer = std::make_shared<Offer>(proxy);
            zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer.get());
            self->incoming_.push_back(std::move(offer));
          },
      .selection =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<DataControlPasteboard*>(data);
            auto& selection = *self->clipboard_;
            selection.offer = self->takeIncoming(proxy);
            ++selection.changeCount;
          },
      .finished =
          [](void* data, zwlr_data_control_device_v1*) {
            log(LogLevel::warning,
                "DataControlPasteboard: the compositor ended the clipboard's data-control device");
            static_cast<DataControlPasteboard*>(data)->finished();
          },
      .primary_selection =
          [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* proxy) {
            auto* self = static_cast<DataControlPasteboard*>(data);
            // A compositor that shares the primary selection says so with its first event.
            self->primaryShared_ = true;
            auto& selection = *self->primary_;
            selection.offer = self->takeIncoming(proxy);
            ++selection.changeCount;
          },
  };
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, wayland_.seat());
  zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
  wayland_.addBrokenHandler([alive = std::weak_ptr<bool>(alive_), this] {
    if (alive.lock()) finished();
  });
  // The current selections, and whether the primary one is shared at all.
  if (!wayland_.roundtrip(kRoundtripMs * 2))
    log(LogLevel::warning, "DataControlPasteboard: the compositor did not send the current selections");
}

DataControlPasteboard::~DataControlPasteboard() {
  alive_.reset();
  reads_.clear();
  writes_.clear();
  context_.reset();
  retiring_.reset();
  incoming_.clear();
  clipboard_.reset();
  primary_.reset();
  if (device_ != nullptr) zwlr_data_control_device_v1_destroy(device_);
  if (manager_ != nullptr) zwlr_data_control_manager_v1_destroy(manager_);
  wayland_.flush();
}

std::shared_ptr<DataControlPasteboard::Offer> DataControlPasteboard::takeIncoming(
    zwlr_data_control_offer_v1* proxy) {
  if (proxy == nullptr) return nullptr;
  for (auto it = incoming_.begin(); it != incoming_.end(); ++it) {
    if ((*it)->proxy != proxy) continue;
    auto offer = std::move(*it);
    incoming_.erase(it);
    return offer;
  }
  return nullptr;
}

void DataControlPasteboard::finished() {
  if (device_ == nullptr) return;
  for (Selection* selection : {clipboard_.get(), primary_.get()}) {
    selection->offer.reset();
    selection->own.reset();
    ++selection->changeCount;
  }
  retiring_.reset();
  clearPending_ = false;
  incoming_.clear();
  zwlr_data_control_device_v1_destroy(device_);
  device_ = nullptr;
}

bool DataControlPasteboard::usable() const {
  return device_ != nullptr && !wayland_.broken();
}

bool DataControlPasteboard::ownsClipboard() const {
  return clipboard_->own != nullptr;
}

std::int64_t DataControlPasteboard::changeCount() {
  // Once the compositor has answered, every selection event it sent before is in.
  if (usable()) wayland_.roundtrip(kRoundtripMs);
  return clipboard_->changeCount;
}

std::int64_t DataControlPasteboard::primaryChangeCount() {
  if (usable()) wayland_.roundtrip(kRoundtripMs);
  return primary_->changeCount;
}

bool DataControlPasteboard::hasPrimarySelection() {
  return primaryShared_ && usable();
}

void DataControlPasteboard::readItems(ItemsCompletion completion) {
  if (!usable()) return completion(std::nullopt);
  const Selection& selection = *clipboard_;
  if (selection.own) {
    PasteboardItem item;
    for (const auto& [type, data] : selection.own->entries) item.entries.push_back({type, *data});
    if (item.entries.empty()) return completion(std::vector<PasteboardItem>{});
    return completion(std::vector<PasteboardItem>{std::move(item)});
  }
  if (!selection.offer) return completion(std::vector<PasteboardItem>{});
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->completion = std::move(completion);
  snapshot->offer = selection.offer;
  snapshot->changeCount = selection.changeCount;
  readNext(std::move(snapshot));
}

void DataControlPasteboard::readNext(std::shared_ptr<Snapshot> snapshot) {
  if (snapshot->next == snapshot->offer->types.size()) {
    if (clipboard_->changeCount != snapshot->changeCount) {
      log(LogLevel::info, "DataControlPasteboard: the clipboard changed while it was read");
      return snapshot->completion(std::nullopt);
    }
    std::vector<PasteboardItem> items;
    if (!snapshot->item.entries.empty()) items.push_back(std::move(snapshot->item));
    return snapshot->completion(std::move(items));
  }
  const std::string type = snapshot->offer->types[snapshot->next++];
  receive(snapshot->offer, type, kMaxSnapshotBytes - snapshot->bytes,
          [this, snapshot, type](std::optional<std::string> data) {
            if (!data) {
              log(LogLevel::info,
                  "DataControlPasteboard: the clipboard could not be taken whole (" + type + ")");
              return snapshot->completion(std::nullopt);
            }
            snapshot->bytes += data->size();
            snapshot->item.entries.push_back({type, std::move(*data)});
            readNext(snapshot);
          });
}

void DataControlPasteboard::readString(StringCompletion completion) {
  readText(*clipboard_, std::move(completion));
}

void DataControlPasteboard::readPrimaryText(TextCompletion completion) {
  // This program's own words there are no selection the user made.
  if (!primaryShared_ || primary_->own) return completion(std::nullopt);
  readText(*primary_, std::move(completion));
}

void DataControlPasteboard::readText(Selection& selection, StringCompletion completion) {
  if (!usable()) return completion(std::nullopt);
  if (selection.own) {
    for (const std::string_view type : kTextTypes)
      if (const auto* data = selection.own->find(type)) return completion(**data);
    return completion(std::nullopt);
  }
  if (!selection.offer) return completion(std::nullopt);
  const auto& types = selection.offer->types;
  for (const std::string_view type : kTextTypes) {
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    const bool latin1 = type == "STRING";
    return receive(selection.offer, std::string(type), kMaxTextBytes,
                   [completion = std::move(completion), latin1](std::optional<std::string> text) {
                     if (text && latin1) text = latin1ToUtf8(*text);
                     completion(std::move(text));
                   });
  }
  completion(std::nullopt);
}

void DataControlPasteboard::receive(const std::shared_ptr<Offer>& offer, const std::string& type,
                                    std::size_t maxBytes,
                                    std::function<void(std::optional<std::string>)> completion) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    log(LogLevel::warning, "DataControlPasteboard: no pipe for a read");
    return completion(std::nullopt);
  }
  // Only our end reads without blocking: the owner writes to its end as it likes.
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  // The request carries a copy of the write end; ours is closed so that the owner's close ends the data.
  zwlr_data_control_offer_v1_receive(offer->proxy, type.c_str(), fds[1]);
  ::close(fds[1]);
  wayland_.flush();

  auto owned = std::make_unique<PipeRead>();
  PipeRead* read = owned.get();
  read->fd = fds[0];
  read->offer = offer;
  read->maxBytes = maxBytes;
  read->completion = std::move(completion);
  read->notifier = std::make_unique<QSocketNotifier>(read->fd, QSocketNotifier::Read);
  read->timer = std::make_unique<QTimer>();
  read->timer->setSingleShot(true);
  reads_.push_back(std::move(owned));

  auto finish = [this, read](std::optional<std::string> result) {
    read->notifier->setEnabled(false);
    read->timer->stop();
    auto done = std::move(read->completion);
    // The notifier may be the one whose signal runs now: it goes once the loop is back.
    QTimer::singleShot(0, context_.get(), [this, read] {
      reads_.remove_if([read](const std::unique_ptr<PipeRead>& r) { return r.get() == read; });
    });
    if (done) done(std::move(result));
  };
  QObject::connect(read->timer.get(), &QTimer::timeout, context_.get(), [read, finish, type] {
    log(LogLevel::info, "DataControlPasteboard: the selection's owner did not answer in time (" + type + ")");
    finish(std::nullopt);
  });
  QObject::connect(read->notifier.get(), &QSocketNotifier::activated, context_.get(), [this, read, finish] {
    char buffer[kChunk];
    bool progressed = false;
    for (;;) {
      const ssize_t n = ::read(read->fd, buffer, sizeof buffer);
      if (n > 0) {
        if (read->data.size() + static_cast<std::size_t>(n) > read->maxBytes) {
          log(LogLevel::info, "DataControlPasteboard: the selection is larger than is taken");
          return finish(std::nullopt);
        }
        read->data.append(buffer, static_cast<std::size_t>(n));
        progressed = true;
        continue;
      }
      if (n == 0) return finish(std::move(read->data));
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      return finish(std::nullopt);
    }
    // An owner that has begun to answer gets time for each further part.
    if (progressed) read->timer->start(kPartDeadline);
  });
  read->timer->start(deadline_);
}

bool DataControlPasteboard::set(Selection& selection, const std::vector<PasteboardItem::Entry>* entries) {
  if (!usable()) return false;
  if (selection.primary && !primaryShared_) return false;
  zwlr_data_control_source_v1* proxy = nullptr;
  std::unique_ptr<Source> source;
  if (entries != nullptr && !entries->empty()) {
    source = std::make_unique<Source>();
    source->owner = this;
    source->selection = &selection;
    source->proxy = proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
    for (const auto& entry : *entries) {
      if (source->find(entry.type)) continue;
      source->entries.emplace_back(entry.type, std::make_shared<const std::string>(entry.data));
      zwlr_data_control_source_v1_offer(proxy, entry.type.c_str());
    }
    static const zwlr_data_control_source_v1_listener sourceListener = {
        .send =
            [](void* data, zwlr_data_control_source_v1*, const char* type, int fd) {
              auto* source = static_cast<Source*>(data);
              const auto* bytes = source->find(type);
              if (bytes == nullptr) {
                ::close(fd);
                return;
              }
              source->owner->serve(*bytes, fd);
            },
        .cancelled =
            [](void* data, zwlr_data_control_source_v1*) {
              // Another client took the selection: this one is no longer served.
              auto* source = static_cast<Source*>(data);
              if (source->selection->own.get() == source) source->selection->own.reset();
            },
    };
    zwlr_data_control_source_v1_add_listener(proxy, &sourceListener, source.get());
  }
  if (selection.primary) {
    zwlr_data_control_device_v1_set_primary_selection(device_, proxy);
  } else {
    zwlr_data_control_device_v1_set_selection(device_, proxy);
    // A clear just before is replaced by this: it never reaches the compositor.
    clearPending_ = false;
  }
  // From now on reads answer from memory (or find the selection empty); the compositor's own event for
  // this change moves the count again when it comes. A source cleared just before goes after the new
  // one is the selection.
  selection.own = std::move(source);
  if (!selection.primary) retiring_.reset();
  selection.offer.reset();
  ++selection.changeCount;
  wayland_.flush();
  return true;
}

void DataControlPasteboard::serve(const std::shared_ptr<const std::string>& data, int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto owned = std::make_unique<PipeWrite>();
  PipeWrite* write = owned.get();
  write->fd = fd;
  write->data = data;
  write->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  write->notifier->setEnabled(false);
  write->timer = std::make_unique<QTimer>();
  write->timer->setSingleShot(true);
  writes_.push_back(std::move(owned));

  auto end = [this, write] {
    write->notifier->setEnabled(false);
    write->timer->stop();
    QTimer::singleShot(0, context_.get(), [this, write] {
      writes_.remove_if([write](const std::unique_ptr<PipeWrite>& w) { return w.get() == write; });
    });
  };
  // Writes what the pipe takes now; true when the write is over (all written, or the reader went).
  auto pump = [write] {
    while (write->written < write->data->size()) {
      const std::size_t size = std::min(kChunk, write->data->size() - write->written);
      const ssize_t n = writeWithoutSigpipe(write->fd, write->data->data() + write->written, size);
      if (n > 0) {
        write->written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EAGAIN) return false;
      return true;  // EPIPE: the reader closed its end
    }
    return true;
  };
  QObject::connect(write->timer.get(), &QTimer::timeout, context_.get(), [end] {
    log(LogLevel::info,
        "DataControlPasteboard: a reader of the clipboard stopped reading; its request is dropped");
    end();
  });
  QObject::connect(write->notifier.get(), &QSocketNotifier::activated, context_.get(), [write, pump, end] {
    if (pump()) return end();
    write->timer->start(kWriteDeadline);
  });
  if (pump()) return end();
  write->notifier->setEnabled(true);
  write->timer->start(kWriteDeadline);
}

void DataControlPasteboard::clearContents() {
  if (!usable()) return;
  // A clear followed by a write (contents replaced, as a restore does) must not show the compositor an
  // empty clipboard in between: clipboard managers take an empty clipboard for an application that quit
  // and put their own copy back, over the write. So the clear goes out once the event loop is back, unless
  // a write replaced it first; until then reads find the clipboard empty, and a source of this program's
  // stays alive to serve whoever asks.
  Selection& selection = *clipboard_;
  if (selection.own) retiring_ = std::move(selection.own);
  selection.offer.reset();
  ++selection.changeCount;
  clearPending_ = true;
  QTimer::singleShot(0, context_.get(), [this] {
    if (!clearPending_) return;
    clearPending_ = false;
    if (usable()) zwlr_data_control_device_v1_set_selection(device_, nullptr);
    retiring_.reset();
    wayland_.flush();
  });
}

bool DataControlPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  std::vector<PasteboardItem::Entry> entries;
  for (const auto& item : items)
    for (const auto& entry : item.entries)
      if (std::none_of(entries.begin(), entries.end(),
                       [&](const PasteboardItem::Entry& e) { return e.type == entry.type; }))
        entries.push_back(entry);
  return set(*clipboard_, &entries);
}

namespace {

std::vector<PasteboardItem::Entry> textEntries(std::string_view text) {
  std::vector<PasteboardItem::Entry> entries;
  // STRING would be Latin-1: left out.
  for (const std::string_view type : DataControlPasteboard::kTextTypes)
    if (type != "STRING") entries.push_back({std::string(type), std::string(text)});
  return entries;
}

}  // namespace

bool DataControlPasteboard::writeString(std::string_view text) {
  const auto entries = textEntries(text);
  return set(*clipboard_, &entries);
}

bool DataControlPasteboard::writePrimarySelection(std::string_view text) {
  const auto entries = textEntries(text);
  return set(*primary_, &entries);
}

}  // namespace platform
