#pragma once

// What the program's lookup client is built from, for tests and benchmarks that use the real client: an
// executor the caller's thread runs, the real HTTP transport, and a Gemini key manager over a keychain in
// memory (no keyring).
#include "app/GeminiKeyManager.h"
#include "app/Keychain.h"
#include "platform/fake/InlineSerialQueue.h"
#include "platform/fake/MemorySecretStore.h"
#include "platform/linux/CurlHttpClient.h"
#include "tests/support/WaitingExecutor.h"

namespace quorvelle::test {

struct LookupClientParts {
  WaitingExecutor executor;
  platform::CurlHttpClient http;
  platform::fake::MemorySecretStore secrets;
  platform::fake::InlineSerialQueue keyringWorker;
  quorvelle::Keychain keychain{secrets, keyringWorker, executor};
  quorvelle::GeminiKeyManager geminiKey{keychain};
};

}  // namespace quorvelle::test
