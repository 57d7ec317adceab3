// Ids of the calling process and thread, as the platform numbers them, and the user the
// process runs as.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::platform {

uint32_t currentProcessId();
uint32_t currentThreadId();

// The name of the user the process runs as (its effective user); the number when the
// account has no name, as a tool shows it.
std::string currentUserName();

}  // namespace objstore::platform
