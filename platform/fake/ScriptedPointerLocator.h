#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "platform/PointerLocator.h"

namespace platform::fake {

// A locator whose answers the test gives: locate() only records the request; answer() completes every
// request waiting.
class ScriptedPointerLocator final : public PointerLocator {
 public:
  void locate(Done done) override { waiting.push_back(std::move(done)); }

  void answer(std::optional<Point> pointer) {
    auto calls = std::move(waiting);
    waiting.clear();
    for (auto& done : calls) done(pointer);
  }

  std::vector<Done> waiting;
};

}  // namespace platform::fake
