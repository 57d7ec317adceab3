// Win32 backend: LoadLibraryA and GetProcAddress.
#include "platform/DynamicLibrary.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Loads a library, looks up its symbols and owns the handle until close. Opening again releases
// the earlier library first, so its symbols must no longer be used, even if the new load fails.
bool DynamicLibrary::open(const std::string& path) {
  close();
  handle_ = LoadLibraryA(path.c_str());
  if (!handle_) {
    error_ = "LoadLibrary failed with " + std::to_string(GetLastError());
    return false;
  }
  error_.clear();
  return true;
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

void DynamicLibrary::close() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  // Cleared so that a second close does nothing.
  handle_ = nullptr;
}

}  // namespace objstore::platform
