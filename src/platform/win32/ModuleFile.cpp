// Win32 backend: module handle and file name from kernel32.
#include "platform/ModuleFile.h"

#include "platform/ErrorCodes.h"
#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Finds the module that holds this code, module file names and the system directory. The address
// of this very function selects the module, so inside a DLL the answer is the DLL and not the host
// program. The reference count is left alone: the caller must not free the handle, and it does not
// keep the module loaded.
ModuleHandle currentModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&currentModule), &module))
    return nullptr;
  return module;
}

bool moduleFileName(ModuleHandle module, std::string& path) {
  char buffer[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, MAX_PATH);
  if (n == 0) return false;
  if (n >= MAX_PATH) {  // cut to fit: not the module's name
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  path.assign(buffer, n);
  return true;
}

const char* moduleFileExtension() { return ".dll"; }

std::string systemDirectory() {
  char buffer[MAX_PATH] = {};
  UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length.
  if (n == 0 || n >= MAX_PATH) return std::string();
  return std::string(buffer, n);
}

}  // namespace objstore::platform
