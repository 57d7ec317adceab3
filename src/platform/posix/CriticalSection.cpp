// POSIX backend: the recursive lock is a recursive pthread mutex.
//
// A child of fork() inherits every lock as it was, with the threads that held them gone: a
// lock another thread held at the fork (the logger's, while it read a switch) would stay
// taken in the child for ever. So every live lock is listed, and the child makes each one
// anew, unheld, before it runs anything else; the list is taken across the fork so that
// none is half listed then.
#include "platform/CriticalSection.h"

#include <new>
#include <pthread.h>

namespace objstore::platform {

namespace {

struct Lock {
  pthread_mutex_t mutex;
  Lock* previous;
  Lock* next;
};
static_assert(sizeof(Lock) <= sizeof(RecursiveLockStorage::bytes));

pthread_mutex_t listLock = PTHREAD_MUTEX_INITIALIZER;
Lock* live = nullptr;

Lock* lockOf(RecursiveLockStorage& storage) { return reinterpret_cast<Lock*>(storage.bytes); }

void makeRecursive(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void beforeFork() { pthread_mutex_lock(&listLock); }
void afterForkInParent() { pthread_mutex_unlock(&listLock); }
void afterForkInChild() {
  // A locked mutex's old state is abandoned, not unlocked: its owner does not exist here.
  for (Lock* l = live; l; l = l->next) makeRecursive(new (&l->mutex) pthread_mutex_t);
  // The list's lock is this thread's own (beforeFork took it): released, not remade, so that
  // it is as every checker of lock order sees it.
  pthread_mutex_unlock(&listLock);
}

void registerForkHandlers() {
  static const bool registered = (pthread_atfork(beforeFork, afterForkInParent, afterForkInChild), true);
  (void)registered;
}

}  // namespace

void initializeRecursiveLock(RecursiveLockStorage& storage) {
  registerForkHandlers();
  Lock* l = new (storage.bytes) Lock;
  makeRecursive(&l->mutex);
  pthread_mutex_lock(&listLock);
  l->previous = nullptr;
  l->next = live;
  if (live) live->previous = l;
  live = l;
  pthread_mutex_unlock(&listLock);
}

void enterRecursiveLock(RecursiveLockStorage& storage) { pthread_mutex_lock(&lockOf(storage)->mutex); }
void leaveRecursiveLock(RecursiveLockStorage& storage) { pthread_mutex_unlock(&lockOf(storage)->mutex); }

void deleteRecursiveLock(RecursiveLockStorage& storage) {
  Lock* l = lockOf(storage);
  pthread_mutex_lock(&listLock);
  if (l->previous) l->previous->next = l->next;
  else live = l->next;
  if (l->next) l->next->previous = l->previous;
  pthread_mutex_unlock(&listLock);
  pthread_mutex_destroy(&l->mutex);
}

}  // namespace objstore::platform
