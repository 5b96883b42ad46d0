#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quorvelle::backend {

// The Gemini key the program keeps in the desktop keyring for refining (schema
// "com.quorvelle.GenericPassword", service "com.quorvelle.gemini", account "apiKey"), read through
// libsecret: the backend runs as the same user, on the same session bus. The key stays in this object's
// memory for a few seconds so that a burst of requests asks the keyring once, and is wiped when those
// seconds end; it is never written anywhere or logged.
//
// libsecret is not linked: it is opened with the first read, so that the backend runs (without Gemini
// sentences) where it is not installed. A locked keyring is never asked to unlock (the backend shows no
// prompts): its key reads as not stored. A keyring that does not answer within the time limit reads as
// failed; its call is left to end on its own thread.
//
// Thread-safe.
class StoredGeminiKey {
 public:
  enum class State { stored, none, failed, unavailable };
  struct Read {
    State state = State::none;
    std::string key;  // when stored
  };

  static constexpr const char* kLibrary = "libsecret-1.so.0";

  explicit StoredGeminiKey(std::chrono::milliseconds timeout = std::chrono::milliseconds(3'000),
                           std::chrono::milliseconds keep = std::chrono::milliseconds(10'000),
                           std::string library = kLibrary);
  ~StoredGeminiKey();
  StoredGeminiKey(const StoredGeminiKey&) = delete;
  StoredGeminiKey& operator=(const StoredGeminiKey&) = delete;

  // Whether `library` (libsecret) can be opened here, for the backend's --check.
  static bool libraryOpens(const std::string& library);

  // The key as the keyring holds it now, or as it did up to `keep` ago (a failure is kept as long). An
  // empty stored key reads as none.
  Read read();

  struct Library;

 private:
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds keep_;
  std::string library_;
  std::mutex mutex_;
  std::shared_ptr<Library> api_;  // guarded by mutex_; null until opened, or when it cannot be
  bool opened_ = false;
  Read last_;
  std::chrono::steady_clock::time_point readAt_{};
  bool haveLast_ = false;
  std::shared_ptr<std::atomic<bool>>
      pending_;  // a read still under way on its thread, left behind by a time-out
  // Wipes last_'s key when its time is up.
  void forgetWhenDue();
  std::condition_variable due_;
  bool ending_ = false;
  std::thread forgetter_;
};

}  // namespace quorvelle::backend
