// Win32 backend: the working set from K32GetProcessMemoryInfo (kernel32, no psapi import) and
// the heaps' busy blocks.
#include "platform/ProcessMemory.h"

#include "platform/win32/WindowsSupport.h"

#include <psapi.h>

#include <vector>

namespace objstore::platform {

// Measures the process's working set, busy heap bytes, address-space regions and handles. The heap
// figure is optional: if the heaps cannot be listed or locked, processMemory still succeeds,
// without setting heapKnown.
bool processMemory(ProcessMemory& memory) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return false;
  memory.residentBytes = counters.WorkingSetSize;
  memory.peakResidentBytes = counters.PeakWorkingSetSize;
  // The 16 spare entries allow for heaps created between the two calls.
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count == 0 || count > heaps.size()) return true;  // the heap stays unknown
  uint64_t inUse = 0;
  for (DWORD i = 0; i < count; ++i) {
    // The lock keeps other threads from changing the heap during the walk. A failure here drops
    // the partial sum.
    if (!HeapLock(heaps[i])) return true;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) inUse += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  memory.heapKnown = true;
  memory.heapInUseBytes = inUse;
  return true;
}

bool processResources(ProcessResources& resources) {
  uint64_t regions = 0;
  MEMORY_BASIC_INFORMATION info{};
  // Steps from region to region starting at address zero, until VirtualQuery refuses an address
  // beyond the process's range.
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State != MEM_FREE) ++regions;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // Stops the walk if the next address wraps round instead of advancing.
    if (next <= at) break;
    at = next;
  }
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) return false;
  resources.mappings = regions;
  resources.handles = handles;
  return true;
}

}  // namespace objstore::platform
