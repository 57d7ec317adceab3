// An in-process recursive lock (a critical section on Windows, a recursive pthread mutex
// elsewhere). The storage is opaque here so that no system header leaks into callers.
#pragma once

#include <cstddef>

namespace objstore::platform {

struct RecursiveLockStorage {
  alignas(8) unsigned char bytes[64];
};

void initializeRecursiveLock(RecursiveLockStorage& lock);
void enterRecursiveLock(RecursiveLockStorage& lock);
void leaveRecursiveLock(RecursiveLockStorage& lock);
void deleteRecursiveLock(RecursiveLockStorage& lock);

}  // namespace objstore::platform
