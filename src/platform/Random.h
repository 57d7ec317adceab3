// Random bytes from the system's cryptographic source.
#pragma once

#include <cstddef>

namespace objstore::platform {

// Fills buffer with size random bytes; false when the system's source failed.
bool randomBytes(void* buffer, size_t size);

}  // namespace objstore::platform
