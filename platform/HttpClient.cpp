#include "platform/HttpClient.h"

#include <algorithm>
#include <cctype>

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
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percentEncode(std::string_view text, const std::function<bool(unsigned char)>& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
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
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  UnixSocketTarget target;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] != '%') {
      target.socketPath.push_back(host[i]);
      continue;
    }
    if (i + 2 >= host.size()) return std::nullopt;
    const int high = hexValue(host[i + 1]);
    const int low = hexValue(host[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    target.socketPath.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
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
