#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "platform/AccessibleText.h"

namespace platform::fake {

// AccessibleText for tests: one focused element holding `text` with the selection [selectionStart,
// selectionEnd) (byte offsets), or no such element when `focused` is false.
class MemoryAccessibleText final : public AccessibleText {
 public:
  bool focused = true;
  bool editable = true;
  std::string text;
  std::size_t selectionStart = 0;
  std::size_t selectionEnd = 0;
  int reads = 0;
  int replaces = 0;

  void readFocusedSelection(ReadCompletion completion) override {
    ++reads;
    read_.reset();
    if (!focused || selectionEnd <= selectionStart || selectionEnd > text.size())
      return completion(std::nullopt);
    read_ = Read{selectionStart, text.substr(selectionStart, selectionEnd - selectionStart)};
    completion(read_->selected);
  }
  void replaceReadSelection(std::string replacement, ReplaceCompletion completion) override {
    ++replaces;
    if (!read_ || !focused || !editable ||
        text.compare(read_->start, read_->selected.size(), read_->selected) != 0)
      return completion(false);
    text.replace(read_->start, read_->selected.size(), replacement);
    selectionStart = selectionEnd = read_->start + replacement.size();
    read_.reset();
    completion(true);
  }

 private:
  struct Read {
    std::size_t start;
    std::string selected;
  };
  std::optional<Read> read_;
};

}  // namespace platform::fake
