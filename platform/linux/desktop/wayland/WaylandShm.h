#pragma once

struct wl_buffer;
struct wl_shm;

namespace platform {

// A fully transparent ARGB buffer of `width` x `height` pixels in shared memory (a memory file the
// kernel fills with zeros: nothing is written or touched here). Null when the memory cannot be made.
// The buffer is the caller's to destroy; its memory goes with it.
wl_buffer* transparentShmBuffer(wl_shm* shm, int width, int height);

}  // namespace platform
