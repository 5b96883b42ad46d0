#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorvelle::backend {

// The text an online service gave, or why there is none.
struct OnlineAnswer {
  bool ok = false;
  std::string text;     // when ok
  std::string failure;  // one plain sentence for the popup, when not ok; never the service's own body
  // The HTTP status this backend answers a failure with: 422 (nothing to ask: no key), 429 (quota),
  // 502 (the service failed or refused), 503 (it cannot be reached), 504 (it did not answer in time).
  int status = 502;

  static OnlineAnswer success(std::string text) { return {true, std::move(text), {}, 200}; }
  static OnlineAnswer refusal(int status, std::string sentence) {
    return {false, {}, std::move(sentence), status};
  }
};

// How long a call to an online service may take, and what it may retry. The popup waits up to a minute
// for the backend, so the whole call, retries and their waits included, stays within `budget`.
struct OnlineLimits {
  std::chrono::milliseconds budget{45'000};
  std::chrono::milliseconds connect{10'000};
  // Retries of a failure that may pass (an overloaded model, a broken connection), the first after
  // `firstWait`, each later one after twice the wait before it.
  int retries = 2;
  std::chrono::milliseconds firstWait{1'000};
  // A quota that frees up later than this is reported with its delay rather than waited for.
  std::chrono::milliseconds longestWait{5'000};
};

// One try of a call: its answer, and whether trying again may help (after the wait given, or after the
// next wait of OnlineLimits when that is zero).
struct OnlineAttempt {
  OnlineAnswer answer;
  std::optional<std::chrono::milliseconds> retryAfter;
};

// The most calls to online services under way at once. Each holds one of the server's few threads for
// as long as the service takes (up to a minute for a model on a CPU), and a popup closed meanwhile does
// not end it: the rest stay free for words, definitions and recordings.
inline constexpr int kMaxOnlineCalls = 2;

// Runs `attempt` (given the time left) until it gives an answer that is final, its retries are used up,
// or the wait before the next would not fit in the budget or be longer than `longestWait`; returns the
// last answer. While kMaxOnlineCalls calls are under way, answers at once that the services are busy.
OnlineAnswer withRetries(const OnlineLimits& limits,
                         const std::function<OnlineAttempt(std::chrono::milliseconds timeLeft)>& attempt);

// One line on standard error about a failed call to an online service: the service, the call and how it
// failed (an HTTP status, the service's error code). Never the text, the answer, an address's query or
// a key.
void logOnlineFailure(const std::string& what);

}  // namespace quorvelle::backend
