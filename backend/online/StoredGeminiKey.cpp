#include "backend/online/StoredGeminiKey.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "backend/online/OnlineCall.h"
#include "shared/LibsecretSchema.h"

namespace quorvelle::backend {

// The functions of libsecret (and of the GLib it brings) that a read needs. The library stays
// loaded for the rest of the process: GLib does not unload cleanly.
struct StoredGeminiKey::Library {
  decltype(&::secret_password_lookup_sync) lookup = nullptr;
  decltype(&::secret_password_free) free = nullptr;
  decltype(&::g_error_free) errorFree = nullptr;
  decltype(&::g_cancellable_new) cancellableNew = nullptr;
  decltype(&::g_cancellable_cancel) cancel = nullptr;
  decltype(&::g_object_unref) unref = nullptr;
};

namespace {

std::shared_ptr<StoredGeminiKey::Library> open(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    logOnlineFailure("the desktop keyring cannot be read (" + std::string(why != nullptr ? why : path) +
                     "): Gemini sentences need the libsecret-1-0 package");
    return nullptr;
  }
  auto library = std::make_shared<StoredGeminiKey::Library>();
  library->lookup =
      reinterpret_cast<decltype(library->lookup)>(::dlsym(handle, "secret_password_lookup_sync"));
  library->free = reinterpret_cast<decltype(library->free)>(::dlsym(handle, "secret_password_free"));
  library->errorFree = reinterpret_cast<decltype(library->errorFree)>(::dlsym(handle, "g_error_free"));
  library->cancellableNew =
      reinterpret_cast<decltype(library->cancellableNew)>(::dlsym(handle, "g_cancellable_new"));
  library->cancel = reinterpret_cast<decltype(library->cancel)>(::dlsym(handle, "g_cancellable_cancel"));
  library->unref = reinterpret_cast<decltype(library->unref)>(::dlsym(handle, "g_object_unref"));
  if (library->lookup == nullptr || library->free == nullptr || library->errorFree == nullptr ||
      library->cancellableNew == nullptr || library->cancel == nullptr || library->unref == nullptr) {
    logOnlineFailure("the desktop keyring cannot be read: " + path + " lacks a function");
    return nullptr;
  }
  return library;
}

}  // namespace

bool StoredGeminiKey::libraryOpens(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

namespace {

StoredGeminiKey::Read lookUp(const StoredGeminiKey::Library& library, GCancellable* cancellable) {
  GError* error = nullptr;
  // Where the program keeps the key (its keyring code writes items under this schema).
  gchar* password = library.lookup(shared::libsecretSchema(), cancellable, &error, shared::kServiceAttribute,
                                   shared::kGeminiKeyService, shared::kAccountAttribute,
                                   shared::kGeminiKeyAccount, static_cast<char*>(nullptr));
  if (error != nullptr) {
    logOnlineFailure(std::string("the desktop keyring could not be read: ") + error->message);
    library.errorFree(error);
    if (password != nullptr) library.free(password);
    return {StoredGeminiKey::State::failed, {}};
  }
  if (password == nullptr) return {StoredGeminiKey::State::none, {}};
  std::string key(password);
  library.free(password);  // wipes it
  if (key.empty()) return {StoredGeminiKey::State::none, {}};
  return {StoredGeminiKey::State::stored, std::move(key)};
}

struct PendingRead {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  StoredGeminiKey::Read result;
};

}  // namespace

StoredGeminiKey::StoredGeminiKey(std::chrono::milliseconds timeout, std::chrono::milliseconds keep,
                                 std::string library)
    : timeout_(timeout), keep_(keep), library_(std::move(library)) {
  forgetter_ = std::thread([this] { forgetWhenDue(); });
}

StoredGeminiKey::~StoredGeminiKey() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  due_.notify_all();
  forgetter_.join();
}

void StoredGeminiKey::forgetWhenDue() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (!haveLast_ || last_.key.empty()) {
      due_.wait(lock);
      continue;
    }
    const auto end = readAt_ + keep_;
    if (due_.wait_until(lock, end, [&] { return ending_; })) break;
    if (std::chrono::steady_clock::now() < readAt_ + keep_) continue;  // read again meanwhile
    ::explicit_bzero(last_.key.data(), last_.key.size());
    last_ = {};
    haveLast_ = false;
  }
  ::explicit_bzero(last_.key.data(), last_.key.size());
  last_.key.clear();
}

StoredGeminiKey::Read StoredGeminiKey::read() {
  const std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (haveLast_ && now - readAt_ < keep_) return last_;
  if (!opened_) {
    opened_ = true;
    api_ = open(library_);
  }
  if (!api_) return {State::unavailable, {}};
  if (pending_ && !*pending_) return {State::failed, {}};  // the last read still hangs

  // On a thread of its own, so that a keyring that does not answer holds up this request for the time
  // limit only.
  auto pending = std::make_shared<PendingRead>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  GCancellable* cancellable = api_->cancellableNew();
  std::thread([library = api_, pending, finished, cancellable] {
    Read result = lookUp(*library, cancellable);
    {
      const std::lock_guard l(pending->mutex);
      pending->result = std::move(result);
      pending->finished = true;
      *finished = true;
      pending->done.notify_all();
    }
    // Only now: a reader that gave up cancels it while holding the lock taken above.
    library->unref(cancellable);
  }).detach();
  std::unique_lock wait(pending->mutex);
  if (!pending->done.wait_for(wait, timeout_, [&] { return pending->finished; })) {
    // The call is cancelled, and left to end on its thread; until it has, reads fail at once.
    api_->cancel(cancellable);
    pending_ = finished;
    // Kept like an answer: a keyring that failed holds up the next requests no more.
    last_ = {State::failed, {}};
    readAt_ = std::chrono::steady_clock::now();
    haveLast_ = true;
    logOnlineFailure("the desktop keyring did not answer within " + std::to_string(timeout_.count()) + " ms");
    return last_;
  }
  pending_.reset();
  ::explicit_bzero(last_.key.data(), last_.key.size());
  last_ = std::move(pending->result);
  readAt_ = std::chrono::steady_clock::now();
  haveLast_ = true;
  due_.notify_all();
  return last_;
}

}  // namespace quorvelle::backend
