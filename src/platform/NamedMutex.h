// A named, recursively owned system mutex shared by every process that opens the name.
//
// Windows: CreateMutexA / WaitForSingleObject / ReleaseMutex / CloseHandle.
// POSIX: a robust, recursive, process-shared pthread mutex in a shared-memory object named
// after the mutex; an owner that died holding it makes the next wait answer Abandoned.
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
