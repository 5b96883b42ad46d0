#include "app/LookupError.h"

namespace quorvelle {

std::string LookupError::errorDescription() const {
  switch (kind_) {
    case Kind::server:
      return message_;
    case Kind::backendUnreachable:
      if (!message_.empty()) return message_;
      return "The translation service cannot be reached. Check your connection and try again.";
  }
  return message_;
}

}  // namespace quorvelle
