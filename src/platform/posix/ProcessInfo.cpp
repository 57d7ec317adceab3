// POSIX backend: process and thread ids, the user.
#include "platform/ProcessInfo.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace objstore::platform {

namespace {

// Constant-initialised, so no guard on the hot path; 0 is never a thread id. Initial-exec:
// four bytes of static TLS spare the __tls_get_addr call that position-independent code
// pays otherwise, also when the module is loaded with dlopen.
thread_local uint32_t cachedThreadId __attribute__((tls_model("initial-exec"))) = 0;

// A forked child runs on a thread of its own id, and only on the one that called fork: the
// handler runs there and forgets the parent's id, so the child never answers it (and never
// believes it owns what that thread of its parent held).
struct ForgetThreadIdAtFork {
  ForgetThreadIdAtFork() { pthread_atfork(nullptr, nullptr, [] { cachedThreadId = 0; }); }
};
const ForgetThreadIdAtFork forgetThreadIdAtFork;

}  // namespace

uint32_t currentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t currentThreadId() {
  if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return cachedThreadId;
}

std::string currentUserName() {
  const uid_t uid = ::geteuid();
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

}  // namespace objstore::platform
