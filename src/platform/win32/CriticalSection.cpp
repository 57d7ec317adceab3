// Win32 backend: the recursive lock is a critical section.
#include "platform/CriticalSection.h"

#include <new>

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Keeps the critical section inside the caller's bytes, which this assertion proves large enough.
// A lock must be initialised before it is entered, and deleted only when no thread holds it or
// waits for it.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(RecursiveLockStorage::bytes));

static CRITICAL_SECTION* section(RecursiveLockStorage& lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock.bytes);
}

// Placement new creates the object in those bytes without allocating.
void initializeRecursiveLock(RecursiveLockStorage& lock) { InitializeCriticalSection(new (lock.bytes) CRITICAL_SECTION); }
void enterRecursiveLock(RecursiveLockStorage& lock) { EnterCriticalSection(section(lock)); }
void leaveRecursiveLock(RecursiveLockStorage& lock) { LeaveCriticalSection(section(lock)); }
void deleteRecursiveLock(RecursiveLockStorage& lock) { DeleteCriticalSection(section(lock)); }

}  // namespace objstore::platform
