// randomBytes: getrandom, retried on interruption and short reads.
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace objstore::platform {

bool randomBytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace objstore::platform
