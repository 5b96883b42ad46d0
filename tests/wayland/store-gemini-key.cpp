// Stores a Gemini key in the session's keyring where the program reads it, as the settings window does.
// Usage: store-gemini-key KEY   (exit status 0 when stored)
#include <cstdio>

#include "app/GeminiKeyManager.h"
#include "platform/linux/LibsecretSecretStore.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store-gemini-key KEY\n");
    return 2;
  }
  platform::LibsecretSecretStore secrets;
  using quorvelle::GeminiKeyManager;
  return secrets.write(GeminiKeyManager::kService, GeminiKeyManager::kAccount, argv[1]) ==
                 platform::SecretStatus::ok
             ? 0
             : 1;
}
