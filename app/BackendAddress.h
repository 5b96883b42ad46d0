#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvelle {

// The backend's address fixed when the program is built (CMake cache variable QUORVELLE_BACKEND_URL):
// kLocalBackend, the backend on this machine, or the base address (scheme and host, no path) of a remote
// one. Users cannot change it.
std::string_view compiledBackendURL();

// The compiled-in address that names the local backend (quorvelle-backend), reached on its private socket.
inline constexpr std::string_view kLocalBackend = "local";

// Where the local backend listens: QUORVELLE_BACKEND_SOCKET when set, else quorvelle/backend.sock in the
// user's runtime folder (XDG_RUNTIME_DIR), which only the user can enter. Nothing when neither is set.
// quorvelle-backend uses the same rule.
std::optional<std::string> localBackendSocket();

// The base address to send requests to for a configured address: kLocalBackend becomes the http+unix
// address of localBackendSocket() (nothing when there is none); any other address stays as it is.
std::optional<std::string> resolvedBackendURL(std::string_view configured);

// What the popup says when the backend does not answer, for the way this copy reaches it: `local`, its own
// backend on this machine (`localExecutable`: where the program found quorvelle-backend, empty when it
// found none), or the backend at `url`.
std::string unreachableBackendText(std::string_view url, bool local, std::string_view localExecutable);

// What the popup adds when the backend answers something the program cannot read (after "Server returned an
// unexpected response (HTTP N)."): that the backend answered so, and where its messages are.
std::string unreadableBackendText(std::string_view url, bool local, std::string_view localExecutable);

}  // namespace quorvelle
