#include "backend/common/Address.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace quorvelle::backend {

bool isLoopbackAddress(const std::string& url) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || part == nullptr) return false;
  const std::unique_ptr<char, decltype(&curl_free)> owned(part, &curl_free);
  const std::string_view host(part);
  // The parser gives IPv4 addresses in their dotted form, whichever way the URL wrote them.
  const bool dotted = !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
  return host == "localhost" || host == "[::1]" || (dotted && host.starts_with("127."));
}

std::string withoutCredentials(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto host = scheme + 3;
  const auto end = url.find_first_of("/?#", host);
  const auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

}  // namespace quorvelle::backend
