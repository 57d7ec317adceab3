// POSIX backend: the module behaves as on an NT-based system, and a native process is
// never under 32-bit emulation.
#include "platform/VersionInfo.h"

#include <cstring>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore::platform {

bool getVersionEx(VersionInfoEx& info) {
  const uint32_t size = info.size;
  if (size != kBasicVersionInfoSize && size != sizeof(VersionInfoEx)) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  info.majorVersion = 10;
  info.minorVersion = 0;
  info.buildNumber = 19045;
  info.platformId = kPlatformWin32Nt;
  std::memset(info.servicePack, 0, sizeof(info.servicePack));
  if (size == sizeof(VersionInfoEx)) {
    info.productType = 1;  // a workstation
  }
  return true;
}

bool isWow64Process(const char*, const char*) { return false; }

}  // namespace objstore::platform
