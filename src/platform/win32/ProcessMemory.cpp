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

}  // namespace objstore::platform
