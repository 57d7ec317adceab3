// Win32 backend: named mutexes are kernel mutex objects.
#include "platform/NamedMutex.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Creates, waits for, releases and closes kernel mutexes. A null or empty name makes an unnamed
// mutex; a name already in use opens the existing one, and initialOwner then has no effect. A
// successful wait must be matched by releaseMutex on the same thread.
MutexHandle createMutex(const SecurityAttributes* attributes, bool initialOwner, const char* name) {
  static_assert(sizeof(SecurityAttributes) == sizeof(SECURITY_ATTRIBUTES));
  auto* sa = reinterpret_cast<SECURITY_ATTRIBUTES*>(const_cast<SecurityAttributes*>(attributes));
  return CreateMutexA(sa, initialOwner ? TRUE : FALSE, (name && *name) ? name : nullptr);
}

WaitResult waitForMutex(MutexHandle mutex, uint32_t milliseconds) {
  switch (WaitForSingleObject(mutex, milliseconds)) {
    case WAIT_OBJECT_0: return WaitResult::Signalled;
    // The previous owner ended without releasing: the caller now owns the mutex, but the data it
    // guards may be half changed.
    case WAIT_ABANDONED: return WaitResult::Abandoned;
    case WAIT_TIMEOUT: return WaitResult::TimedOut;
    default: return WaitResult::Failed;
  }
}

bool releaseMutex(MutexHandle mutex) { return ReleaseMutex(mutex) != 0; }

void closeMutex(MutexHandle mutex) {
  if (mutex) CloseHandle(mutex);
}

}  // namespace objstore::platform
