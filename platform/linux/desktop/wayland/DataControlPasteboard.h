#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pasteboard.h"
#include "platform/PrimarySelection.h"

class QObject;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace platform {

class WaylandConnection;

// The pasteboard of a Wayland session over the compositor's data-control protocol
// (zwlr_data_control_manager_v1, offered by wlroots compositors such as sway and by KWin): the clipboard
// of every Wayland client, read and set without a window and without the keyboard focus. Also the
// primary selection (what a selection gesture publishes), read and set, where the compositor shares it
// there (sway, KWin 6; KWin 5.27 does not: hasPrimarySelection() is false).
//
// Reads: each type is asked of the selection's owner through a pipe that the event loop reads as it fills,
// so an owner that answers slowly or never costs a deadline, never a frozen program: the first bytes (or
// the end) must come within `deadline`, every further part within kPartDeadline. readItems() gives one item
// holding every type the owner offers, in its order, with its bytes (Wayland has no bookkeeping targets:
// "UTF8_STRING" and "TEXT" are data as much as "text/plain"); contents larger than kMaxSnapshotBytes, or
// that change while they are read, are not taken. While this program owns a selection, reads of it answer
// from the program's memory at once: asking the compositor would route the request back to this very
// program.
//
// Writes: a data-control source that serves the written bytes from memory until another client takes the
// selection; each request is written as the reader's pipe drains, from the event loop (a reader that stops
// reading is given up after kWriteDeadline without progress), so large contents never hold the UI thread.
//
// The change count moves on every selection event the compositor sends (any client's copy, this program's
// own writes) and is brought up to date with a round trip to the compositor when asked, so a copy the
// compositor has seen counts at once.
//
// Main thread; construct after the QCoreApplication. The connection must outlive this object; destroying
// it drops the completions of reads under way and stops serving its selections.
class DataControlPasteboard final : public Pasteboard, public PrimarySelection {
 public:
  static constexpr std::size_t kMaxSnapshotBytes = std::size_t{128} << 20;
  // Selections longer than this are not taken as text (no selection a person translates comes near it).
  static constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;
  static constexpr std::chrono::milliseconds kDefaultDeadline{300};
  static constexpr std::chrono::milliseconds kPartDeadline{2000};
  static constexpr std::chrono::milliseconds kWriteDeadline{10000};
  // The text types, best first.
  static constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                    "TEXT", "STRING"};

  // Null when the compositor offers no data-control or the connection has no seat.
  static std::unique_ptr<DataControlPasteboard> create(WaylandConnection& wayland,
                                                       std::chrono::milliseconds deadline = kDefaultDeadline);
  ~DataControlPasteboard() override;
  DataControlPasteboard(const DataControlPasteboard&) = delete;
  DataControlPasteboard& operator=(const DataControlPasteboard&) = delete;

  void readItems(ItemsCompletion completion) override;
  std::int64_t changeCount() override;
  void readString(StringCompletion completion) override;
  void clearContents() override;
  bool writeItems(const std::vector<PasteboardItem>& items) override;
  bool writeString(std::string_view text) override;
  // False where the compositor does not share the primary selection over data-control.
  bool writePrimarySelection(std::string_view text) override;

  // PrimarySelection: the primary selection's text and its own change count.
  bool hasPrimarySelection() override;
  std::int64_t primaryChangeCount() override;
  void readPrimaryText(TextCompletion completion) override;

  // True while the clipboard holds what this program wrote.
  bool ownsClipboard() const;
  // False once the compositor ended the data-control device (or the connection broke): nothing is read
  // or written any more.
  bool usable() const;

  struct Offer;
  struct Source;
  struct PipeRead;
  struct PipeWrite;
  struct Selection;

 private:
  DataControlPasteboard(WaylandConnection& wayland, zwlr_data_control_manager_v1* manager,
                        std::chrono::milliseconds deadline);
  struct Snapshot;
  void readNext(std::shared_ptr<Snapshot> snapshot);
  void readText(Selection& selection, StringCompletion completion);
  // Reads `type` of `offer` through a pipe, taking at most `maxBytes`; nothing when it fails.
  void receive(const std::shared_ptr<Offer>& offer, const std::string& type, std::size_t maxBytes,
               std::function<void(std::optional<std::string>)> completion);
  // Makes `entries` the contents of `selection` (none: empties it).
  bool set(Selection& selection, const std::vector<PasteboardItem::Entry>* entries);
  void serve(const std::shared_ptr<const std::string>& data, int fd);
  void finished();

  WaylandConnection& wayland_;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::chrono::milliseconds deadline_;
  std::unique_ptr<Selection> clipboard_;
  std::unique_ptr<Selection> primary_;
  bool clearPending_ = false;         // clearContents() not yet sent: a write may still replace it
  std::unique_ptr<Source> retiring_;  // this program's cleared clipboard source, until then
  bool primaryShared_ = false;        // the compositor sent a primary selection event
  // Announced by data_offer, not yet named by a selection event.
  std::vector<std::shared_ptr<Offer>> incoming_;
  // The announced offer `proxy` (taken out of incoming_); null for none.
  std::shared_ptr<Offer> takeIncoming(zwlr_data_control_offer_v1* proxy);
  std::list<std::unique_ptr<PipeRead>> reads_;
  std::list<std::unique_ptr<PipeWrite>> writes_;
  std::unique_ptr<QObject> context_;
  std::shared_ptr<bool> alive_;
};

}  // namespace platform
