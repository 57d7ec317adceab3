// The one header of the module that includes <windows.h>. Only files of this folder
// include it; RAII holders keep CloseHandle and RegCloseKey out of the rest of the code.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace objstore::platform::win32 {

class KernelHandle {
 public:
  explicit KernelHandle(HANDLE h = nullptr) : handle_(h) {}
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  ~KernelHandle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  HANDLE handle_;
};

}  // namespace objstore::platform::win32
