#pragma once

#include <string>
#include <utility>

namespace quorvelle::backend {

// The text an engine gave (a translation, a refined draft), or why there is none.
struct Outcome {
  bool ok = false;
  std::string text;     // when ok
  std::string failure;  // one plain sentence for the popup, when not ok; never a service's own body
  // The HTTP status this backend answers a failure with: 422 (nothing to ask: no key), 429 (quota),
  // 502 (the engine failed or refused), 503 (it cannot be reached), 504 (it did not answer in time).
  int status = 502;

  static Outcome success(std::string text) { return {true, std::move(text), {}, 200}; }
  static Outcome refusal(int status, std::string sentence) {
    return {false, {}, std::move(sentence), status};
  }
};

}  // namespace quorvelle::backend
