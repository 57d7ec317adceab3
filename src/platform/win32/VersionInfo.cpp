// Win32 backend: version facts from GetVersionExA and the run-time IsWow64Process probe.
#include "platform/VersionInfo.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

static_assert(sizeof(OSVERSIONINFOEXA) == sizeof(VersionInfoEx));

bool getVersionEx(VersionInfoEx& info) {
  return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info)) != 0;
}

bool isWow64Process(const char* moduleName, const char* entryName) {
  HMODULE kernel = GetModuleHandleA(moduleName);
  if (!kernel) return false;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto probe = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, entryName)));
  if (!probe) return false;
  BOOL flag = FALSE;
  probe(GetCurrentProcess(), &flag);  // its own result is not consulted: only a flag of exactly 1 counts
  return flag == 1;
}

}  // namespace objstore::platform
