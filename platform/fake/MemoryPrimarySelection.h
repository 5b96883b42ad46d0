#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/PrimarySelection.h"

namespace platform::fake {

// A primary selection for tests: `select()` stands in for a selection gesture in some application.
class MemoryPrimarySelection final : public PrimarySelection {
 public:
  bool shared = true;  // what hasPrimarySelection() answers
  std::optional<std::string> text;
  int reads = 0;

  void select(std::optional<std::string> selected) {
    text = std::move(selected);
    ++changeCount_;
  }

  bool hasPrimarySelection() override { return shared; }
  std::int64_t primaryChangeCount() override { return changeCount_; }
  void readPrimaryText(TextCompletion completion) override {
    ++reads;
    completion(text);
  }

 private:
  std::int64_t changeCount_ = 0;
};

}  // namespace platform::fake
