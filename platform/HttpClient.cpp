#include "platform/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "shared/PercentEncoding.h"

namespace platform {

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> fields) {
  for (const auto& [name, value] : fields) set(name, value);
}

bool HttpHeaders::sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void HttpHeaders::set(std::string name, std::string value) {
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

bool isUnreservedURLByte(unsigned char c) {
  return quorvelle::shared::isUnreservedURLByte(c);
}

std::string percentEncode(std::string_view text, const std::function<bool(unsigned char)>& keep) {
  return quorvelle::shared::percentEncode(text, keep);
}

std::string unixSocketURL(std::string_view socketPath) {
  return std::string(kUnixSocketScheme) + percentEncode(socketPath, isUnreservedURLByte);
}

std::optional<UnixSocketTarget> unixSocketTarget(std::string_view url) {
  if (url.size() < kUnixSocketScheme.size() ||
      !std::equal(kUnixSocketScheme.begin(), kUnixSocketScheme.end(), url.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(kUnixSocketScheme.size());
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view host = rest.substr(0, end);
  auto socketPath = quorvelle::shared::percentDecode(host);
  if (!socketPath) return std::nullopt;
  UnixSocketTarget target;
  target.socketPath = std::move(*socketPath);
  if (target.socketPath.empty() || target.socketPath.front() != '/' ||
      target.socketPath.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  target.httpURL = "http://localhost";
  const std::string_view tail = rest.substr(end);
  if (tail.empty() || tail.front() != '/') target.httpURL += '/';
  target.httpURL += tail;
  return target;
}

bool headersAreSafeOnTheWire(const HttpHeaders& headers) {
  const auto unsafe = [](const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  };
  for (const auto& [name, value] : headers.fields()) {
    if (name.empty() || unsafe(name) || unsafe(value) || name.find(':') != std::string::npos) return false;
  }
  return true;
}

const char* toString(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::timedOut:
      return "timed out";
    case HttpErrorKind::cannotConnect:
      return "cannot connect";
    case HttpErrorKind::hostNotFound:
      return "host not found";
    case HttpErrorKind::connectionLost:
      return "connection lost";
    case HttpErrorKind::tls:
      return "TLS failure";
    case HttpErrorKind::cancelled:
      return "cancelled";
    case HttpErrorKind::responseTooLarge:
      return "response too large";
    case HttpErrorKind::tooManyRedirects:
      return "too many redirects";
    case HttpErrorKind::badURL:
      return "bad URL";
    case HttpErrorKind::badResponse:
      return "bad response";
    case HttpErrorKind::other:
      return "other";
  }
  return "other";
}

}  // namespace platform
