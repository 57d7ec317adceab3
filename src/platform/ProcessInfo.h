// Ids of the calling process and thread, as the platform numbers them.
#pragma once

#include <cstdint>

namespace objstore::platform {

uint32_t currentProcessId();
uint32_t currentThreadId();

}  // namespace objstore::platform
