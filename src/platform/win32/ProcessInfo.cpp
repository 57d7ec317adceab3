// Win32 backend: process and thread ids, the user.
#include "platform/ProcessInfo.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

uint32_t currentProcessId() { return GetCurrentProcessId(); }
uint32_t currentThreadId() { return GetCurrentThreadId(); }

std::string currentUserName() {
  char name[257];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? std::string(name) : std::string("(unknown)");
}

}  // namespace objstore::platform
