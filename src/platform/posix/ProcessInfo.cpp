// POSIX backend: process and thread ids.
#include "platform/ProcessInfo.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace objstore::platform {

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t currentThreadId() {
  // Constant-initialised, so no guard on the hot path; 0 is never a thread id. Initial-exec:
  // four bytes of static TLS spare the __tls_get_addr call that position-independent code
  // pays otherwise, also when the module is loaded with dlopen.
  static thread_local uint32_t id __attribute__((tls_model("initial-exec"))) = 0;
  if (id == 0) id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace objstore::platform
