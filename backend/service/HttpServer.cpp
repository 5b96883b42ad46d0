#include "backend/service/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace quorvelle::backend {
namespace {

constexpr unsigned kThreads = 4;
constexpr unsigned kIdleSeconds = 30;

std::runtime_error systemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno) + ".");
}

// Per connection: the body as it arrives.
struct Exchange {
  std::string body;
  bool tooLarge = false;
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

}  // namespace

struct HttpServer::Impl {
  Handler handler;
  std::string token;
  MHD_Daemon* daemon = nullptr;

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
        return queue(connection, refusal(401, "This backend answers only requests that carry its token."));
      }
    }
    if (exchange->tooLarge) {
      return queue(connection, refusal(413, "The request is larger than this backend accepts (1 MiB)."));
    }
    Request request;
    request.method = method;
    request.path = url;
    request.body = std::move(exchange->body);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request.query);
    Answer answer;
    try {
      answer = self->handler(request);
    } catch (const std::exception& error) {
      answer = refusal(500, error.what());
    }
    return queue(connection, answer);
  }

  static void onCompleted(void*, MHD_Connection*, void** state, enum MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
  }
};

HttpServer::HttpServer(int fd, Handler handler, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->token = std::move(token);
  impl_->daemon =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, 0, nullptr, nullptr, &Impl::onRequest,
                       impl_.get(), MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, kThreads,
                       MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_LIMIT, 256u,
                       MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, nullptr, MHD_OPTION_END);
  if (impl_->daemon == nullptr) {
    ::close(fd);
    throw std::runtime_error("The HTTP server (libmicrohttpd) could not start.");
  }
}

HttpServer::~HttpServer() {
  if (impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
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

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw systemError("Cannot make a Unix socket");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ::close(fd);
    throw std::runtime_error("Another quorvelle-backend already answers on " + path.string() + ".");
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
