// Win32 backend: last error and system message texts come straight from kernel32.
#include "platform/SystemError.h"

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

int32_t lastError() { return static_cast<int32_t>(GetLastError()); }

void setLastError(int32_t code) { SetLastError(static_cast<DWORD>(code)); }

uint32_t formatSystemMessage(int32_t code, char* buffer, uint32_t size) {
  return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                        static_cast<DWORD>(code), 1033, buffer, size, nullptr);
}

}  // namespace objstore::platform
