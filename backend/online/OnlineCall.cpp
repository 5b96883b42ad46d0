#include "backend/online/OnlineCall.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace quorvelle::backend {

OnlineAttempt noAnswer(const WebReply& reply, Outcome answer) {
  return {std::move(answer), reply.failure == WebReply::Failure::reset
                                 ? std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(0))
                                 : std::nullopt};
}

Outcome withRetries(const OnlineLimits& limits,
                    const std::function<OnlineAttempt(std::chrono::milliseconds timeLeft)>& attempt) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  static std::atomic<int> underWay{0};
  if (underWay.fetch_add(1) >= kMaxOnlineCalls) {
    underWay.fetch_sub(1);
    logOnlineFailure("an online call was refused: " + std::to_string(kMaxOnlineCalls) + " are under way");
    return Outcome::refusal(503,
                            "Earlier requests are still waiting for the language model or translation "
                            "service: try again in a moment.");
  }
  struct Release {
    ~Release() { underWay.fetch_sub(1); }
  } release;
  const auto deadline = Clock::now() + limits.budget;
  milliseconds wait = limits.firstWait;
  for (int tries = 0;; ++tries) {
    const auto left = duration_cast<milliseconds>(deadline - Clock::now());
    OnlineAttempt outcome = attempt(left > milliseconds(0) ? left : milliseconds(1));
    if (!outcome.retryAfter || tries >= limits.retries) return std::move(outcome.answer);
    const milliseconds pause = outcome.retryAfter->count() > 0 ? *outcome.retryAfter : wait;
    wait *= 2;
    // The next try needs time of its own after the wait: a second at least.
    if (pause > limits.longestWait || Clock::now() + pause + milliseconds(1000) >= deadline) {
      return std::move(outcome.answer);
    }
    std::this_thread::sleep_for(pause);
  }
}

void logOnlineFailure(const std::string& what) {
  std::fprintf(stderr, "quorvelle-backend: %s\n", what.c_str());
  std::fflush(stderr);
}

}  // namespace quorvelle::backend
