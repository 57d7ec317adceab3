// OsVersion and the 64-bit emulation probe.
#include "system/OsVersion.h"

#include <cstring>

#include "system/Exception.h"
#include "platform/SystemError.h"

namespace objstore {

OsVersion::OsVersion(Query query) {
  std::memset(&info_, 0, sizeof info_);
  info_.size = platform::kBasicVersionInfoSize;
  if (!query(info_)) {
    throw Win32Exception("OsVersion::OsVersion(): GetVersionEx failed", platform::lastError(), "OsVersion", 234);
  }
  if (isNt5OrLater()) {
    info_.size = sizeof(platform::VersionInfoEx);
    if (!query(info_)) {
      throw Win32Exception("OsVersion::OsVersion(): GetVersionEx failed with OSVERSIONINFOEX", platform::lastError(),
                           "OsVersion", 244);
    }
  }
}

const OsVersion& OsVersion::instance() {
  static const OsVersion version;
  return version;
}

namespace {
// Builds the instance while the module loads, before any entry point can run.
[[maybe_unused]] const OsVersion& kLoadTimeVersion = OsVersion::instance();
}  // namespace

bool isRunningUnderWow64() { return platform::isWow64Process(); }

}  // namespace objstore
