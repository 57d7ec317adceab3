// Win32 backend: process and thread ids.
#include "platform/ProcessInfo.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

uint32_t currentProcessId() { return GetCurrentProcessId(); }
uint32_t currentThreadId() { return GetCurrentThreadId(); }

}  // namespace objstore::platform
