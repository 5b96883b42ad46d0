#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvelle::backend {

// One HTTP(S) request to a service on the network (a language model, a translation server), sent with
// libcurl from the calling thread. Headers may carry a key: nothing here logs a request or keeps it.
struct WebRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Connecting (name look-up, TCP and TLS) may take this long; the whole exchange `timeout`.
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds timeout{30'000};
};

// What came back, or why nothing did.
struct WebReply {
  enum class Failure {
    none,       // an HTTP answer arrived (of any status)
    noNetwork,  // no route to the host, or its name could not be looked up
    refused,    // the host refused the connection: nothing listens there
    timedOut,   // no whole answer within the time limit
    reset,      // the connection broke before a whole answer came
    tls,        // the secure connection could not be set up or verified
    tooLarge,   // the answer was larger than any answer of these services
    other,
  };
  Failure failure = Failure::none;
  int status = 0;
  std::string contentType;
  std::string body;
  std::string detail;  // libcurl's description of a failure, for the log; never the body
  // The answer's Retry-After in seconds (RFC 9110's delay-seconds form), when it gives one.
  std::optional<std::chrono::seconds> retryAfter;

  bool answered() const { return failure == Failure::none; }
};

// The longest answer kept; a larger one fails as tooLarge.
inline constexpr std::size_t kMaxWebReplyBytes = 8u << 20;

// Sends `request` and waits for the answer. Only http and https, no redirects, Nagle's algorithm off. Each
// thread keeps its own connections open between calls. Thread-safe.
WebReply sendWebRequest(const WebRequest& request);

}  // namespace quorvelle::backend
