// The calling process's memory as the system counts it: the resident set (the working set
// on Windows) now and at its peak, and the bytes its heap has handed out and not taken
// back. Load tests watch the heap for growth over a long run: unlike the resident set, it
// does not move when the allocator trims or the kernel reclaims pages.
//
// POSIX: /proc/self/statm (resident pages), the VmHWM line of /proc/self/status, and the C
// library's malloc statistics (glibc's mallinfo2: bytes in use in every arena plus the
// blocks it mapped on its own).
// Windows: K32GetProcessMemoryInfo (WorkingSetSize, PeakWorkingSetSize), and the busy
// blocks of every heap of the process (HeapWalk, each heap locked while it is walked).
#pragma once

#include <cstdint>

namespace objstore::platform {

struct ProcessMemory {
  uint64_t residentBytes = 0;
  uint64_t peakResidentBytes = 0;
  bool heapKnown = false;  // false where the C library does not tell
  uint64_t heapInUseBytes = 0;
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
