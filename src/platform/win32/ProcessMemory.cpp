// Win32 backend: the working set from K32GetProcessMemoryInfo (kernel32, no psapi import).
#include "platform/ProcessMemory.h"

#include "platform/win32/WindowsSupport.h"

#include <psapi.h>

namespace objstore::platform {

bool processMemory(ProcessMemory& memory) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return false;
  memory.residentBytes = counters.WorkingSetSize;
  memory.peakResidentBytes = counters.PeakWorkingSetSize;
  return true;
}

bool processResources(ProcessResources& resources) {
  uint64_t regions = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State != MEM_FREE) ++regions;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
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
