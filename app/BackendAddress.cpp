#include "app/BackendAddress.h"

#include <cstdlib>

#include "platform/HttpClient.h"

namespace quorvelle {

std::string_view compiledBackendURL() {
  return QUORVELLE_BACKEND_URL;
}

std::optional<std::string> localBackendSocket() {
  const char* socket = std::getenv("QUORVELLE_BACKEND_SOCKET");
  if (socket != nullptr && *socket != '\0') return std::string(socket);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  return std::string(runtime) + "/quorvelle/backend.sock";
}

std::optional<std::string> resolvedBackendURL(std::string_view configured) {
  if (configured != kLocalBackend) return std::string(configured);
  const auto socket = localBackendSocket();
  if (!socket) return std::nullopt;
  return platform::unixSocketURL(*socket);
}

}  // namespace quorvelle
