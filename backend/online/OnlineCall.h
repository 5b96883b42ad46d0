#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "backend/common/Outcome.h"
#include "backend/online/WebRequest.h"

namespace quorvelle::backend {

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
  Outcome answer;
  std::optional<std::chrono::milliseconds> retryAfter;
};

// The most calls to online services under way at once. Each holds one of the server's few threads for
// as long as the service takes (up to a minute for a model on a CPU), and a popup closed meanwhile does
// not end it: the rest stay free for words, definitions and recordings.
inline constexpr int kMaxOnlineCalls = 2;

// A try that got no answer (`reply` not answered) and gives `answer`: tried again at once when the
// connection broke off (a kept connection the server had closed meanwhile), final otherwise.
OnlineAttempt noAnswer(const WebReply& reply, Outcome answer);

// Runs `attempt` (given the time left) until it gives an answer that is final, its retries are used up,
// or the wait before the next would not fit in the budget or be longer than `longestWait`; returns the
// last answer. While kMaxOnlineCalls calls are under way, answers at once that the services are busy.
Outcome withRetries(const OnlineLimits& limits,
                    const std::function<OnlineAttempt(std::chrono::milliseconds timeLeft)>& attempt);

// One line on standard error about a failed call to an online service: the service, the call and how it
// failed (an HTTP status, the service's error code). Never the text, the answer, an address's query or
// a key.
void logOnlineFailure(const std::string& what);

}  // namespace quorvelle::backend
