#include "backend/service/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvelle::backend {
namespace {

constexpr unsigned kThreads = 4;
constexpr unsigned kSlowThreads = 8;
constexpr unsigned kIdleSeconds = 30;
// Open connections the server can hold at once: room above kMaxConnections for those closed but not yet
// let go of, and for the engines' own files.
constexpr unsigned kConnectionLimit = HttpServer::kMaxConnections + 512;
constexpr rlim_t kFilesWanted = 4096;
// How long a backend waits for another that holds its socket's lock to answer or to end.
constexpr auto kLockWait = std::chrono::seconds(6);

using Clock = std::chrono::steady_clock;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno) + ".");
}

// Room for the connections above the usual soft limit of 1,024 open files, within the hard limit.
void raiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kFilesWanted) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kFilesWanted : std::min(limit.rlim_max, kFilesWanted);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A request answered on a slow thread: its answer, handed back to the server's thread that resumes it.
struct SlowJob {
  Answer answer;
  bool ready = false;
};

// Per request: the body as it arrives, and the slow answer under way.
struct Exchange {
  std::string body;
  bool tooLarge = false;
  std::shared_ptr<SlowJob> job;
};

// Per connection, for the deadline and for choosing which to close when there are too many.
struct Tracked {
  int fd = -1;
  std::string peer;         // the TCP address; empty for the Unix socket
  Clock::time_point since;  // of the wait for a request, or for the client to take its answer
  bool answering = false;   // the handler has the whole request
  bool closing = false;     // shut down by the server, not yet let go of by libmicrohttpd
};

std::string envelope(const std::string& message) {
  return nlohmann::json{{"success", false}, {"error", message}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

enum MHD_Result queue(MHD_Connection* connection, const Answer& answer) {
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const enum MHD_Result result =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  MHD_destroy_response(response);
  return result;
}

Answer refusal(int status, const std::string& message) {
  Answer answer;
  answer.status = status;
  answer.body = envelope(message);
  return answer;
}

// Compares without stopping at the first difference, so that the time taken tells nothing of the token.
bool sameSecret(std::string_view given, std::string_view token) {
  unsigned char difference = given.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const char g = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(g ^ token[i]);
  }
  return difference == 0;
}

std::string peerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return {};
  const sockaddr* address = info->client_addr;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), sizeof(in->sin_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), sizeof(in6->sin6_addr));
  }
  return {};
}

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  std::string token;
  MHD_Daemon* daemon = nullptr;

  // The open connections. A connection's socket is closed by libmicrohttpd only after it has been taken
  // out of here (the notice of its closing comes first), so a socket found here under the lock is still
  // that connection's.
  std::mutex connectionsMutex;
  std::unordered_map<MHD_Connection*, Tracked> connections;
  std::condition_variable sweep;
  bool stopping = false;  // guarded by connectionsMutex
  std::thread sweeper;

  // The slow requests: waiting, and under way (suspended connections, resumed with their answers).
  std::mutex slowMutex;
  std::condition_variable slowWork;
  std::deque<std::function<void()>> slowQueue;
  std::unordered_map<MHD_Connection*, std::shared_ptr<SlowJob>> suspended;
  bool slowStopping = false;  // guarded by slowMutex
  std::vector<std::thread> slowThreads;

  // Shuts the connection down; libmicrohttpd then sees it end and lets it go. Under connectionsMutex.
  static void close(Tracked& tracked) {
    if (tracked.closing) return;
    tracked.closing = true;
    ::shutdown(tracked.fd, SHUT_RDWR);
  }

  // Under connectionsMutex: closes the connection (of `peer` alone when not empty) that has waited
  // longest, unless it is being answered.
  void closeOldestWaiting(const std::string* peer, MHD_Connection* except) {
    Tracked* oldest = nullptr;
    for (auto& [connection, tracked] : connections) {
      if (connection == except || tracked.answering || tracked.closing) continue;
      if (peer != nullptr && tracked.peer != *peer) continue;
      if (oldest == nullptr || tracked.since < oldest->since) oldest = &tracked;
    }
    if (oldest != nullptr) close(*oldest);
  }

  void setAnswering(MHD_Connection* connection, bool answering) {
    const std::lock_guard lock(connectionsMutex);
    const auto it = connections.find(connection);
    if (it == connections.end()) return;
    it->second.answering = answering;
    it->second.since = Clock::now();
  }

  static void onConnection(void* cls, MHD_Connection* connection, void**,
                           enum MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      const std::lock_guard lock(self->connectionsMutex);
      self->connections.erase(connection);
      return;
    }
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    Tracked tracked;
    tracked.fd = fd != nullptr ? fd->connect_fd : -1;
    tracked.peer = peerOf(connection);
    tracked.since = Clock::now();
    const std::lock_guard lock(self->connectionsMutex);
    if (tracked.fd < 0) return;
    if (!tracked.peer.empty()) {
      std::size_t fromPeer = 0;
      for (const auto& [other, entry] : self->connections) {
        if (entry.peer == tracked.peer && !entry.closing) ++fromPeer;
      }
      if (fromPeer >= kMaxPerPeer) self->closeOldestWaiting(&tracked.peer, connection);
    }
    std::size_t open = 0;
    for (const auto& [other, entry] : self->connections) open += entry.closing ? 0 : 1;
    if (open >= kMaxConnections) self->closeOldestWaiting(nullptr, connection);
    self->connections[connection] = std::move(tracked);
  }

  // Closes the connections that have outlived their deadline, a few times a second.
  void sweepConnections() {
    std::unique_lock lock(connectionsMutex);
    while (!stopping) {
      sweep.wait_for(lock, std::chrono::milliseconds(250));
      const auto deadline = Clock::now() - std::chrono::seconds(kRequestSeconds);
      for (auto& [connection, tracked] : connections) {
        if (!tracked.answering && tracked.since < deadline) close(tracked);
      }
    }
  }

  void runSlowWork() {
    std::unique_lock lock(slowMutex);
    while (true) {
      slowWork.wait(lock, [&] { return slowStopping || !slowQueue.empty(); });
      if (slowQueue.empty()) return;
      auto work = std::move(slowQueue.front());
      slowQueue.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  Work read(Request request) {
    try {
      return handler(std::move(request));
    } catch (const std::exception& error) {
      return {false, [answer = refusal(500, error.what())] { return answer; }};
    }
  }

  static Answer answer(const Work& work) {
    try {
      return work.answer();
    } catch (const std::exception& error) {
      return refusal(500, error.what());
    }
  }

  // Suspends the connection and answers on a slow thread, which resumes it with the answer.
  void answerSlowly(MHD_Connection* connection, Exchange* exchange, Work work) {
    auto job = std::make_shared<SlowJob>();
    exchange->job = job;
    MHD_suspend_connection(connection);
    const std::lock_guard lock(slowMutex);
    if (slowStopping) {
      job->answer = refusal(503, "The backend is stopping.");
      job->ready = true;
      MHD_resume_connection(connection);
      return;
    }
    suspended[connection] = job;
    slowQueue.emplace_back([this, connection, job, work = std::move(work)] {
      Answer answer = this->answer(work);
      const std::lock_guard l(slowMutex);
      if (job->ready) return;  // answered by the server's stopping
      job->answer = std::move(answer);
      job->ready = true;
      suspended.erase(connection);
      MHD_resume_connection(connection);
    });
    slowWork.notify_one();
  }

  static enum MHD_Result collectQuery(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key != nullptr) query->emplace(key, value != nullptr ? value : "");
    return MHD_YES;
  }

  static enum MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                   const char* /*version*/, const char* upload, size_t* uploadSize,
                                   void** state) {
    auto* self = static_cast<Impl*>(cls);
    if (*state == nullptr) {
      *state = new Exchange();
      return MHD_YES;
    }
    auto* exchange = static_cast<Exchange*>(*state);
    if (exchange->job) {
      // Resumed: the slow thread's answer.
      Answer answer;
      {
        const std::lock_guard lock(self->slowMutex);
        answer = std::move(exchange->job->answer);
      }
      exchange->job.reset();
      self->setAnswering(connection, false);
      return queue(connection, answer);
    }
    if (*uploadSize > 0) {
      if (!exchange->tooLarge && exchange->body.size() + *uploadSize <= kMaxBodyBytes) {
        exchange->body.append(upload, *uploadSize);
      } else {
        exchange->tooLarge = true;
        exchange->body.clear();
        exchange->body.shrink_to_fit();
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    // Recordings of English words are no one's secret, and the program's player fetches them without the
    // token.
    const std::string_view path = url;
    const bool recording = path == "/audio" || path.starts_with("/recordings/");
    if (!self->token.empty() && !recording) {
      const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
      const std::string_view given = authorization != nullptr ? authorization : "";
      if (!given.starts_with("Bearer ") || !sameSecret(given.substr(7), self->token)) {
        self->setAnswering(connection, false);
        return queue(connection, refusal(401, "This backend answers only requests that carry its token."));
      }
    }
    if (exchange->tooLarge) {
      self->setAnswering(connection, false);
      return queue(connection, refusal(413, "The request is larger than this backend accepts (1 MiB)."));
    }
    Request request;
    request.method = method;
    request.path = url;
    request.body = std::move(exchange->body);
    // The private socket has no token; the server shared over TCP always has one.
    request.owner = self->token.empty();
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request.query);
    self->setAnswering(connection, true);
    Work work = self->read(std::move(request));
    if (work.slow) {
      self->answerSlowly(connection, exchange, std::move(work));
      return MHD_YES;
    }
    const Answer answer = self->answer(work);
    self->setAnswering(connection, false);
    return queue(connection, answer);
  }

  static void onCompleted(void* cls, MHD_Connection* connection, void** state,
                          enum MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
    // Kept alive: the wait for its next request begins.
    static_cast<Impl*>(cls)->setAnswering(connection, false);
  }
};

HttpServer::HttpServer(int fd, Handler handler, std::string token) : impl_(std::make_unique<Impl>()) {
  raiseFileLimit();
  impl_->handler = std::move(handler);
  impl_->token = std::move(token);
  impl_->daemon = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
      &Impl::onRequest, impl_.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, impl_.get(), MHD_OPTION_NOTIFY_CONNECTION,
      &Impl::onConnection, impl_.get(), MHD_OPTION_END);
  if (impl_->daemon == nullptr) {
    ::close(fd);
    throw std::runtime_error("The HTTP server (libmicrohttpd) could not start.");
  }
  impl_->sweeper = std::thread([impl = impl_.get()] { impl->sweepConnections(); });
  for (unsigned i = 0; i < kSlowThreads; ++i)
    impl_->slowThreads.emplace_back([impl = impl_.get()] { impl->runSlowWork(); });
}

HttpServer::~HttpServer() {
  {
    // Requests still waiting or under way on the slow threads are answered now: libmicrohttpd stops
    // only without suspended connections.
    const std::lock_guard lock(impl_->slowMutex);
    impl_->slowStopping = true;
    impl_->slowQueue.clear();
    for (auto& [connection, job] : impl_->suspended) {
      job->answer = refusal(503, "The backend is stopping.");
      job->ready = true;
      MHD_resume_connection(connection);
    }
    impl_->suspended.clear();
  }
  impl_->slowWork.notify_all();
  MHD_stop_daemon(impl_->daemon);
  {
    const std::lock_guard lock(impl_->connectionsMutex);
    impl_->stopping = true;
  }
  impl_->sweep.notify_all();
  impl_->sweeper.join();
  for (auto& thread : impl_->slowThreads) thread.join();
}

int bindPrivateUnixSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (path.empty() || path.native().size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("The socket path \"" + path.string() +
                             "\" is empty or too long for a Unix socket.");
  }
  const auto folder = path.parent_path();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw systemError("Cannot make " + folder.string());
  struct stat info = {};
  if (::lstat(folder.c_str(), &info) != 0) throw systemError("Cannot read " + folder.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    throw std::runtime_error("The folder " + folder.string() +
                             " is not a folder of this user's: the backend will not listen there.");
  }
  if ((info.st_mode & 0077) != 0) {
    throw std::runtime_error("The folder " + folder.string() +
                             " is open to other users: the backend listens only in a folder closed to them "
                             "(chmod 700 it, or choose another socket).");
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());

  // One backend per socket: a lock beside it, held for the process's life, decides between backends started
  // at the same moment (each of which would otherwise find no answer, remove the other's socket and bind its
  // own). While another holds it, this one waits for that one to answer (then it ends, saying so) or to end
  // (a backend that stops holds it for its last few seconds).
  const std::string lockPath = path.string() + ".lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock < 0) throw systemError("Cannot open " + lockPath);
  const auto alreadyAnswers = [&] {
    return std::runtime_error("Another quorvelle-backend already answers on " + path.string() + ".");
  };
  const auto answered = [&] {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe >= 0) ::close(probe);
    return connected;
  };
  for (const auto until = std::chrono::steady_clock::now() + kLockWait;;) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      ::close(lock);
      errno = error;
      throw systemError("Cannot lock " + lockPath);
    }
    if (answered()) {
      ::close(lock);
      throw alreadyAnswers();
    }
    if (std::chrono::steady_clock::now() > until) {
      ::close(lock);
      throw std::runtime_error("Another quorvelle-backend runs for " + path.string() + " (it holds " +
                               lockPath + ") but does not answer.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // `lock` stays open, and the lock held, until the process ends.

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("Cannot make a Unix socket");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ::close(fd);
    throw alreadyAnswers();
  }
  ::close(fd);
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      throw std::runtime_error(path.string() +
                               " exists and is not a socket: the backend will not replace it.");
    }
    ::unlink(path.c_str());  // left by a backend that has ended
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) throw systemError("Cannot make a Unix socket");
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::umask(previous);
  if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 128) != 0) {
    const auto error = systemError("Cannot listen on " + path.string());
    ::close(listener);
    throw error;
  }
  return listener;
}

int bindTcpSocket(const std::string& hostAndPort) {
  const auto colon = hostAndPort.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == hostAndPort.size()) {
    throw std::runtime_error("The address to listen on must be HOST:PORT, not \"" + hostAndPort + "\".");
  }
  std::string host = hostAndPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = hostAndPort.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("Cannot use the address \"" + hostAndPort + "\" to listen on.");
  }
  const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int on = 1;
  const bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 &&
                  ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    const auto error = systemError("Cannot listen on " + hostAndPort);
    if (fd >= 0) ::close(fd);
    throw error;
  }
  return fd;
}

std::string boundTcpAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host), port, sizeof(port),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  return address.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                       : std::string(host) + ":" + port;
}

}  // namespace quorvelle::backend
