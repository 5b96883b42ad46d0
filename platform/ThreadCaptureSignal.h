#pragma once

// The real-time signal the crash reporter sends to every other thread of the process to record its
// registers while a report is written. A thread that blocks it is missing from every report (only its
// number is written), so threads that block asynchronous signals must leave this one open. Header-only,
// so that the crash reporter can see it without linking the platform layer.

#include <pthread.h>

#include <csignal>

namespace platform {

// A function rather than a constant: the C library numbers the real-time signals at run time.
// Async-signal-safe.
inline int threadCaptureSignal() {
  return SIGRTMAX - 3;
}

// Blocks the asynchronous signals on the calling thread, for threads that only move bytes or run jobs:
// those a fault raises stay open, and so does the capture signal, so that crash reports record the thread.
inline void blockAsynchronousSignals() {
  sigset_t mask;
  sigfillset(&mask);
  for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&mask, sync);
  sigdelset(&mask, threadCaptureSignal());
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
}

}  // namespace platform
