#pragma once

#include <string>

namespace quorvelle::backend {

// Whether `url` names this machine (localhost, 127.0.0.0/8, ::1), where plain http never leaves it. The
// host is the one libcurl's URL parser finds, which is the one libcurl connects to.
bool isLoopbackAddress(const std::string& url);

// `url` without the user name and password it may carry ("https://me:secret@host/v1" -> "https://host/v1"),
// to name the server where others may read it.
std::string withoutCredentials(const std::string& url);

}  // namespace quorvelle::backend
