#include "platform/linux/desktop/wayland/WaylandShm.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <limits>

namespace platform {

wl_buffer* transparentShmBuffer(wl_shm* shm, int width, int height) {
  if (shm == nullptr || width <= 0 || height <= 0) return nullptr;
  const std::int64_t stride = std::int64_t{width} * 4;
  const std::int64_t size = stride * height;
  if (size > std::numeric_limits<std::int32_t>::max()) return nullptr;
  const int fd = ::memfd_create("quorvelle-transparent", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::ftruncate(fd, size) != 0) {
    ::close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, static_cast<std::int32_t>(stride),
                                                WL_SHM_FORMAT_ARGB8888);
  // The buffer keeps the memory: the pool and the descriptor are not needed any more.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return buffer;
}

}  // namespace platform
