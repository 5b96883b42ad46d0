#include "backend/online/WebRequest.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string_view>

namespace quorvelle::backend {
namespace {

// One handle per thread, reset for each call: libcurl keeps the handle's connections (and their TLS
// sessions) open for the next call to the same host.
struct ThreadHandle {
  CURL* curl = nullptr;
  ThreadHandle() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl = curl_easy_init();
  }
  ~ThreadHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
};

struct Sink {
  std::string* body;
  bool tooLarge = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body->size() + bytes > kMaxWebReplyBytes) {
    sink->tooLarge = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Reads the Retry-After header of the answer (the last one, of the final answer) into the reply.
size_t readHeader(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<WebReply*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) reply->retryAfter.reset();  // a new answer (after a 100 Continue)
  static constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    std::string start(line.substr(0, kName.size()));
    for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (start == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      long long seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error == std::errc() && end != value.data() && seconds >= 0 && seconds < 86'400 * 7)
        reply->retryAfter = std::chrono::seconds(seconds);
    }
  }
  return bytes;
}

WebReply::Failure classify(CURLcode code, long osErrno) {
  using F = WebReply::Failure;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return F::noNetwork;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN ? F::noNetwork
                                                                                      : F::refused;
    case CURLE_OPERATION_TIMEDOUT:
      return F::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return F::reset;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return F::tls;
    default:
      return F::other;
  }
}

}  // namespace

WebReply sendWebRequest(const WebRequest& request) {
  thread_local ThreadHandle handle;
  WebReply reply;
  CURL* curl = handle.curl;
  if (curl == nullptr) {
    reply.failure = WebReply::Failure::other;
    reply.detail = "libcurl could not make a handle";
    return reply;
  }
  curl_easy_reset(curl);
  char error[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // libcurl would otherwise send "Expect: 100-continue" with larger bodies and wait for the answer to it.
  headers = curl_slist_append(headers, "Expect:");
  Sink sink{&reply.body};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &readHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    reply.failure = sink.tooLarge ? WebReply::Failure::tooLarge : classify(code, osErrno);
    reply.detail = error[0] != '\0' ? error : curl_easy_strerror(code);
    reply.body.clear();
    return reply;
  }
  const char* type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
    reply.contentType = type;
  return reply;
}

}  // namespace quorvelle::backend
