#pragma once

#include <string>

namespace quorvelle::backend {

// Whether `url` names this machine (localhost, 127.0.0.0/8, ::1), where plain http never leaves it. The
// host is the one libcurl's URL parser finds, which is the one libcurl connects to.
bool isLoopbackAddress(const std::string& url);

}  // namespace quorvelle::backend
