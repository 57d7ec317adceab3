// The operating-system version facts, read once when the module is loaded, and the probe
// that tells whether the process is a 32-bit process on a 64-bit system.
#pragma once

#include "platform/VersionInfo.h"

namespace objstore {

class OsVersion {
 public:
  using Query = bool (*)(platform::VersionInfoEx&);

  // The process-wide object, built at module load.
  static const OsVersion& instance();

  // Reads the version through query (the platform's version call unless a test gives one).
  explicit OsVersion(Query query = &platform::getVersionEx);

  bool isNt() const { return info_.platformId == platform::kPlatformWin32Nt; }
  bool isNt5OrLater() const { return isNt() && info_.majorVersion > 4; }
  const platform::VersionInfoEx& info() const { return info_; }

 private:
  platform::VersionInfoEx info_;
};

// True when the process runs under the 32-bit emulation of a 64-bit system. Evaluated on
// every call; never fails.
bool isRunningUnderWow64();

}  // namespace objstore
