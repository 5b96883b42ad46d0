#include "platform/linux/UnixSocketHttpClient.h"

#include <http_parser.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/ThreadCaptureSignal.h"
#include "platform/ThreadSignalStack.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// While requests run, the worker wakes at least this often to notice cancelled tokens.
constexpr int kCancelPollMs = 20;
// A socket whose queue of connections waiting to be accepted is full is tried again this often.
constexpr int kBusyRetryMs = 2;
constexpr std::size_t kReadChunk = 64 * 1024;
// The worker's thread, as `ps -L` and the crash reports name it (at most 15 bytes).
constexpr const char* kWorkerName = "quorvelle-local";

std::string errorText(int error) {
  return std::strerror(error);
}

// A method goes on the wire as a token: letters, digits and a few marks, nothing that would split the line.
bool isToken(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// The fields this client writes itself: the caller's would contradict them.
bool isFramingField(const std::string& name) {
  for (const char* own : {"Host", "Connection", "Content-Length", "Transfer-Encoding", "Expect"}) {
    if (HttpHeaders::sameName(name, own)) return true;
  }
  return false;
}

struct Exchange {
  enum class Stage { connecting, writing, reading };

  HttpRequest request;
  Executor* executor = nullptr;
  HttpCompletion completion;
  HttpResult result;
  std::string socketPath;
  std::string out;  // the request as it goes on the wire
  std::size_t written = 0;
  int fd = -1;
  Stage stage = Stage::connecting;
  Clock::time_point deadline;

  http_parser parser{};
  std::string field;
  std::string value;
  bool inValue = false;
  bool received = false;  // any byte of a reply arrived
  bool complete = false;
  bool tooLarge = false;
  std::string refusal;  // why the reply's head is refused, when it is

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (fd >= 0) ::close(fd);
  }

  void commitField() {
    if (!field.empty()) result.headers.add(field, value);
    field.clear();
    value.clear();
    inValue = false;
  }
};

Exchange& of(http_parser* parser) {
  return *static_cast<Exchange*>(parser->data);
}

int onMessageBegin(http_parser* parser) {
  // A reply begins (again after an interim 1xx one): only the last one's head counts.
  Exchange& e = of(parser);
  e.result.headers = HttpHeaders();
  e.result.status = 0;
  e.field.clear();
  e.value.clear();
  e.inValue = false;
  return 0;
}

int onHeaderField(http_parser* parser, const char* at, std::size_t length) {
  Exchange& e = of(parser);
  if (e.inValue) e.commitField();
  e.field.append(at, length);
  return 0;
}

int onHeaderValue(http_parser* parser, const char* at, std::size_t length) {
  Exchange& e = of(parser);
  // http-parser lets a NUL through in a value; a field that holds one is not HTTP.
  if (std::memchr(at, '\0', length) != nullptr) {
    e.refusal = "a header of the reply holds a NUL byte";
    return -1;
  }
  e.inValue = true;
  e.value.append(at, length);
  return 0;
}

// Returning 1 tells http-parser that no body follows (the answer to a HEAD); anything else but 0 is an error.
int onHeadersComplete(http_parser* parser) {
  Exchange& e = of(parser);
  e.commitField();
  e.result.status = static_cast<int>(parser->status_code);
  if (parser->http_major != 1) {
    e.refusal = "the reply's HTTP version is " + std::to_string(parser->http_major) + "." +
                std::to_string(parser->http_minor);
    return -1;
  }
  if (e.result.status < 100 || e.result.status > 599) {
    e.refusal = "the reply's status " + std::to_string(e.result.status) + " is not an HTTP status";
    return -1;
  }
  const auto coding = e.result.headers.get("Content-Encoding");
  if (coding && !coding->empty() && !HttpHeaders::sameName(*coding, "identity")) {
    e.refusal = "the reply is encoded (" + *coding + "), which was not asked for";
    return -1;
  }
  return e.request.method == "HEAD" ? 1 : 0;
}

int onBody(http_parser* parser, const char* at, std::size_t length) {
  Exchange& e = of(parser);
  if (e.result.body.size() + length > e.request.maxResponseBytes) {
    e.tooLarge = true;
    return -1;
  }
  e.result.body.append(at, length);
  return 0;
}

int onMessageComplete(http_parser* parser) {
  Exchange& e = of(parser);
  // An interim reply (100 Continue and the like) is followed by the real one.
  if (e.result.status >= 100 && e.result.status < 200) return 0;
  e.complete = true;
  // Nothing after the reply is read: the connection ends with it.
  http_parser_pause(parser, 1);
  return 0;
}

const http_parser_settings& parserSettings() {
  static const http_parser_settings settings = [] {
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_message_begin = &onMessageBegin;
    s.on_header_field = &onHeaderField;
    s.on_header_value = &onHeaderValue;
    s.on_headers_complete = &onHeadersComplete;
    s.on_body = &onBody;
    s.on_message_complete = &onMessageComplete;
    return s;
  }();
  return settings;
}

}  // namespace

struct UnixSocketHttpClient::Impl {
  std::mutex mutex;
  std::vector<std::unique_ptr<Exchange>> incoming;  // guarded by mutex
  bool stopping = false;                            // guarded by mutex
  std::vector<std::unique_ptr<Exchange>> active;    // worker thread only
  int wake = -1;                                    // an eventfd the worker polls
  std::thread worker;

  Impl() {
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker = std::thread([this] {
      pthread_setname_np(pthread_self(), kWorkerName);
      run();
    });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    poke();
    worker.join();
    if (wake >= 0) ::close(wake);
  }

  void poke() const {
    const std::uint64_t one = 1;
    if (wake >= 0) [[maybe_unused]]
      const auto written = ::write(wake, &one, sizeof one);
  }

  static void deliver(std::unique_ptr<Exchange> e) {
    Executor* executor = e->executor;
    executor->post([completion = std::move(e->completion), result = std::move(e->result)]() mutable {
      completion(std::move(result));
    });
  }

  static void fail(std::unique_ptr<Exchange> e, HttpErrorKind kind, std::string message) {
    e->result.error = HttpError{kind, std::move(message)};
    deliver(std::move(e));
  }

  // Sends what the socket takes now; the reply is read once all of the request is out.
  static void write(Exchange& e) {
    while (e.written < e.out.size()) {
      const ssize_t n = ::send(e.fd, e.out.data() + e.written, e.out.size() - e.written, MSG_NOSIGNAL);
      if (n > 0) {
        e.written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      // The server closed early; it may have answered before it did (a refusal of a body too large).
      e.stage = Exchange::Stage::reading;
      break;
    }
    if (e.written == e.out.size()) e.stage = Exchange::Stage::reading;
  }

  // Checks the request, opens its connection and sends what the socket takes at once; fails it when any
  // of that cannot be.
  void start(std::unique_ptr<Exchange> e) {
    HttpRequest& r = e->request;
    if (r.cancel.isCancelled()) return fail(std::move(e), HttpErrorKind::cancelled, "cancelled");
    e->deadline = Clock::now() + r.timeout;
    e->result.finalURL = r.url;
    const auto target = unixSocketTarget(r.url);
    if (!target) return fail(std::move(e), HttpErrorKind::badURL, "not a Unix socket address: " + r.url);
    constexpr std::string_view kLocalhost = "http://localhost";
    std::string path = target->httpURL.substr(kLocalhost.size());
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    const bool printable =
        std::all_of(path.begin(), path.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
    if (!printable)
      return fail(std::move(e), HttpErrorKind::badURL, "the address holds a space or control byte");
    if (target->socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
      return fail(std::move(e), HttpErrorKind::badURL,
                  "the socket's path is too long: " + target->socketPath);
    }
    if (!isToken(r.method))
      return fail(std::move(e), HttpErrorKind::other, "not an HTTP method: " + r.method);
    if (!headersAreSafeOnTheWire(r.headers)) {
      return fail(std::move(e), HttpErrorKind::other, "a header name or value holds a line break");
    }
    e->socketPath = target->socketPath;

    std::string& out = e->out;
    out = r.method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : r.headers.fields()) {
      if (!isFramingField(name)) out += name + ": " + value + "\r\n";
    }
    if (!r.body.empty() || (r.method != "GET" && r.method != "HEAD")) {
      out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    out += r.body;

    http_parser_init(&e->parser, HTTP_RESPONSE);
    e->parser.data = e.get();
    e->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (e->fd < 0)
      return fail(std::move(e), HttpErrorKind::other, "cannot make a socket: " + errorText(errno));
    if (auto refused = connect(*e))
      return fail(std::move(e), HttpErrorKind::cannotConnect, std::move(*refused));
    if (e->stage == Exchange::Stage::writing) write(*e);
    active.push_back(std::move(e));
  }

  // Tries to connect; what went wrong when nothing will answer. A full queue is tried again later.
  static std::optional<std::string> connect(Exchange& e) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, e.socketPath.data(), e.socketPath.size());
    if (::connect(e.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      e.stage = Exchange::Stage::writing;
      return std::nullopt;
    }
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    return "cannot connect to the socket " + e.socketPath + ": " + errorText(errno);
  }

  // Feeds what arrived to the parser; with nothing (the peer closed), tells it that the reply ended there.
  // Returns the exchange when it is over (delivered or failed), else keeps it.
  std::unique_ptr<Exchange> feed(std::unique_ptr<Exchange> e, const char* data, std::size_t length) {
    if (length > 0) e->received = true;
    http_parser_execute(&e->parser, &parserSettings(), data, length);
    if (e->complete) {
      deliver(std::move(e));
      return nullptr;
    }
    const auto code = HTTP_PARSER_ERRNO(&e->parser);
    if (e->tooLarge) {
      const std::string limit = std::to_string(e->request.maxResponseBytes);
      fail(std::move(e), HttpErrorKind::responseTooLarge,
           "the reply body is larger than the " + limit + " bytes this request allows");
      return nullptr;
    }
    if (!e->refusal.empty()) {
      std::string why = std::move(e->refusal);
      fail(std::move(e), HttpErrorKind::badResponse, std::move(why));
      return nullptr;
    }
    if (code != HPE_OK) {
      const bool cut = code == HPE_INVALID_EOF_STATE;
      fail(std::move(e), cut ? HttpErrorKind::connectionLost : HttpErrorKind::badResponse,
           cut ? "the connection closed before the reply was complete"
               : std::string("the reply is not HTTP: ") + http_errno_description(code));
      return nullptr;
    }
    if (length == 0) {
      fail(std::move(e), HttpErrorKind::connectionLost,
           e->received ? "the connection closed before the reply was complete"
                       : "the connection closed without a reply");
      return nullptr;
    }
    return e;
  }

  // Moves the exchange on after poll() said its socket is ready; nullptr once it is over.
  std::unique_ptr<Exchange> progress(std::unique_ptr<Exchange> e, short events) {
    if (e->stage == Exchange::Stage::writing && (events & POLLOUT) != 0) write(*e);
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return e;
    char buffer[kReadChunk];
    for (;;) {
      const ssize_t n = ::recv(e->fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        e = feed(std::move(e), buffer, static_cast<std::size_t>(n));
        if (!e) return nullptr;
        continue;
      }
      if (n == 0) return feed(std::move(e), nullptr, 0);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return e;
      const int error = errno;
      fail(std::move(e), HttpErrorKind::connectionLost, "the connection failed: " + errorText(error));
      return nullptr;
    }
  }

  void run() {
    // Asynchronous signals belong to other threads; this one only moves bytes.
    blockAsynchronousSignals();

    ThreadSignalStack signalStack;
    std::vector<pollfd> polled;
    for (;;) {
      signalStack.ensure();
      std::vector<std::unique_ptr<Exchange>> fresh;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& e : fresh) fail(std::move(e), HttpErrorKind::cancelled, "the HTTP client was shut down");
        for (auto& e : active) fail(std::move(e), HttpErrorKind::cancelled, "the HTTP client was shut down");
        active.clear();
        return;
      }
      for (auto& e : fresh) start(std::move(e));

      // Cancelled and late exchanges end; those waiting for a place in the socket's queue try again.
      const auto now = Clock::now();
      // Without its eventfd the worker looks for new requests as often as for cancelled ones.
      int timeout = active.empty() && wake >= 0 ? -1 : kCancelPollMs;
      for (auto& e : active) {
        if (e->request.cancel.isCancelled()) {
          fail(std::move(e), HttpErrorKind::cancelled, "cancelled");
        } else if (now >= e->deadline) {
          fail(std::move(e), HttpErrorKind::timedOut,
               "no whole reply within " + std::to_string(e->request.timeout.count()) + " ms");
        } else if (e->stage == Exchange::Stage::connecting) {
          if (auto refused = connect(*e)) {
            fail(std::move(e), HttpErrorKind::cannotConnect, std::move(*refused));
          } else if (e->stage == Exchange::Stage::connecting) {
            timeout = std::min(timeout, kBusyRetryMs);
          }
        }
        if (e) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(e->deadline - now).count();
          timeout = static_cast<int>(
              std::min<long long>(timeout < 0 ? left : timeout, std::max<long long>(left, 0)));
        }
      }
      std::erase(active, nullptr);

      polled.assign(1, pollfd{wake, POLLIN, 0});
      for (const auto& e : active) {
        // A socket still waiting for a place in the server's queue is not connected: poll() would say it
        // hung up. It is tried again above.
        if (e->stage == Exchange::Stage::connecting) {
          polled.push_back(pollfd{-1, 0, 0});
          continue;
        }
        const short events = e->stage == Exchange::Stage::writing ? POLLOUT | POLLIN : POLLIN;
        polled.push_back(pollfd{e->fd, events, 0});
      }
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
        log(LogLevel::error, "UnixSocketHttpClient: poll failed: " + errorText(errno));
      }
      if ((polled[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto drained = ::read(wake, &count, sizeof count);
      }
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents != 0) active[i - 1] = progress(std::move(active[i - 1]), polled[i].revents);
      }
      std::erase(active, nullptr);
    }
  }
};

UnixSocketHttpClient::UnixSocketHttpClient() = default;

UnixSocketHttpClient::~UnixSocketHttpClient() = default;

UnixSocketHttpClient::Impl* UnixSocketHttpClient::started() {
  std::call_once(start_, [this] { impl_ = std::make_unique<Impl>(); });
  return impl_.get();
}

void UnixSocketHttpClient::send(HttpRequest request, Executor& executor, HttpCompletion completion) {
  auto e = std::make_unique<Exchange>();
  e->request = std::move(request);
  e->executor = &executor;
  e->completion = std::move(completion);
  Impl* impl = started();
  {
    std::lock_guard lock(impl->mutex);
    impl->incoming.push_back(std::move(e));
  }
  impl->poke();
}

}  // namespace platform
