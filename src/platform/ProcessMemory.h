// The calling process's memory as the system counts it: the resident set (the working set
// on Windows) now and at its peak. Load tests watch it for growth over a long run.
//
// POSIX: /proc/self/statm (resident pages) and the VmHWM line of /proc/self/status.
// Windows: K32GetProcessMemoryInfo (WorkingSetSize, PeakWorkingSetSize).
#pragma once

#include <cstdint>

namespace objstore::platform {

struct ProcessMemory {
  uint64_t residentBytes = 0;
  uint64_t peakResidentBytes = 0;
};

// False with the last error set when the system does not tell.
bool processMemory(ProcessMemory& memory);

// What the process holds that a module could leak besides memory: its memory mappings
// (POSIX: the lines of /proc/self/maps; Windows: the regions VirtualQuery walks) and its
// open handles (POSIX: the entries of /proc/self/fd; Windows: GetProcessHandleCount).
struct ProcessResources {
  uint64_t mappings = 0;
  uint64_t handles = 0;
};

bool processResources(ProcessResources& resources);

}  // namespace objstore::platform
