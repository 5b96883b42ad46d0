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

std::string unreachableBackendText(std::string_view url, bool local, std::string_view localExecutable) {
  if (local && localExecutable.empty()) {
    return "Quorvelle's translation service (quorvelle-backend) is not installed with the program. Install "
           "Quorvelle again.";
  }
  if (local) {
    return "Quorvelle's translation service on this computer is not answering. Quit Quorvelle and start it "
           "again; to see why the service stopped, run " +
           std::string(localExecutable) + " in a terminal.";
  }
  const auto socket = platform::unixSocketTarget(url);
  const std::string where = socket ? "on the socket " + socket->socketPath : "at " + std::string(url);
  return "The translation service " + where +
         " cannot be reached. Check that it is running and that the address is right, then try again.";
}

std::string unreadableBackendText(std::string_view url, bool local, std::string_view localExecutable) {
  if (local) {
    // The backend the program starts writes its messages to the program's own error output.
    return "Quorvelle's translation service on this computer answered something Quorvelle cannot read. Its "
           "messages are in Quorvelle's error output (journalctl --user, or ~/.xsession-errors); to see them "
           "in a terminal, quit Quorvelle and run " +
           (localExecutable.empty() ? std::string("quorvelle-backend") : std::string(localExecutable)) + ".";
  }
  const auto socket = platform::unixSocketTarget(url);
  const std::string where = socket ? "on the socket " + socket->socketPath : "at " + std::string(url);
  return "The translation service " + where +
         " answered something Quorvelle cannot read: its log, where it runs, says why.";
}

}  // namespace quorvelle
