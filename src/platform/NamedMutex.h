// A named, recursively owned system mutex shared by every process that opens the name.
//
// Windows: CreateMutexA / WaitForSingleObject / ReleaseMutex / CloseHandle.
// POSIX: a kernel lock on a lock file named after the mutex, in a sticky directory every
// user may create files in; nothing is shared in memory, so no other user can corrupt the
// lock or crash its holders. An owner that died holding it makes the next wait answer
// Abandoned. Another user can, as on Windows, hold the lock or take the name first; a name
// that is not a regular lock file we can open fails the create, never hangs it. The last
// handle of a name closed gives back everything the name took.
#pragma once

#include <cstdint>

#include "platform/SecurityAttributes.h"

namespace objstore::platform {

using MutexHandle = void*;

enum class WaitResult { Signalled, Abandoned, TimedOut, Failed };

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Creates the mutex, or opens it when the name exists. An empty name makes an unnamed,
// process-local mutex. Answers null with the last error set on failure.
MutexHandle createMutex(const SecurityAttributes* attributes, bool initialOwner, const char* name);
WaitResult waitForMutex(MutexHandle mutex, uint32_t milliseconds);
// False with the last error set when the caller does not own the mutex.
bool releaseMutex(MutexHandle mutex);
void closeMutex(MutexHandle mutex);

}  // namespace objstore::platform
