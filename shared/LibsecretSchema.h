#pragma once

// The keyring schema of GeminiKeyring.h as libsecret takes it, for the code that calls libsecret (the
// program's keyring store, the backend's reader of the Gemini key). Qt-free.
#include <libsecret/secret.h>

#include "shared/GeminiKeyring.h"

namespace quorvelle::shared {

inline const SecretSchema* libsecretSchema() {
  static const SecretSchema kSchema = {kKeyringSchema,
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

}  // namespace quorvelle::shared
