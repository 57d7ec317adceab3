// POSIX backend: the recursive lock is a recursive pthread mutex.
#include "platform/CriticalSection.h"

#include <new>
#include <pthread.h>

namespace objstore::platform {

// Keeps a pthread mutex inside the caller's own bytes, so the storage must be large enough.
// Initialize before the first enter, match each enter with a leave on the same thread, and delete
// only when nobody holds the lock.
static_assert(sizeof(pthread_mutex_t) <= sizeof(RecursiveLockStorage::bytes));

static pthread_mutex_t* mutexOf(RecursiveLockStorage& lock) { return reinterpret_cast<pthread_mutex_t*>(lock.bytes); }

void initializeRecursiveLock(RecursiveLockStorage& lock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With a default mutex, a thread entering again could block on itself.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (lock.bytes) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

void enterRecursiveLock(RecursiveLockStorage& lock) { pthread_mutex_lock(mutexOf(lock)); }
void leaveRecursiveLock(RecursiveLockStorage& lock) { pthread_mutex_unlock(mutexOf(lock)); }
void deleteRecursiveLock(RecursiveLockStorage& lock) { pthread_mutex_destroy(mutexOf(lock)); }

}  // namespace objstore::platform
