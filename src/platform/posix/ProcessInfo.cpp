// POSIX backend: process and thread ids.
#include "platform/ProcessInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace objstore::platform {

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t currentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace objstore::platform
