// The operating-system version facts, read once when the module is loaded, and the probe
// that tells whether the process is a 32-bit process on a 64-bit system.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/VersionInfo.h"
#include "system/Exception.h"

namespace objstore {

class OsVersion {
 public:
  using Query = bool (*)(platform::VersionInfoEx&);

  // The process-wide object, built at module load; raises the load's failure when the
  // version could not be had.
  static const OsVersion& instance();
  // 0, or the code of the failure of the load-time query. Never raises.
  static int32_t loadError();

  // Reads the version through query (the platform's version call unless a test gives one).
  explicit OsVersion(Query query = &platform::getVersionEx);

  bool isNt() const { return info_.platformId == platform::kPlatformWin32Nt; }
  bool isNt5OrLater() const { return isNt() && info_.majorVersion > 4; }
  const platform::VersionInfoEx& info() const { return info_; }

 private:
  platform::VersionInfoEx info_;
};

// The version query made while the module loads. A failure is kept, not raised: raised
// from a static initialiser it would end the host. The library entry then fails the load
// (Windows), and InterpreterInitialize answers the code (natively, where a constructor
// cannot fail a load).
class LoadTimeVersion {
 public:
  explicit LoadTimeVersion(OsVersion::Query query) noexcept;
  // 0 when the query succeeded, else the failure's code (1359 when it carried none).
  int32_t error() const { return error_; }
  // The version; raises the failure again when the query failed.
  const OsVersion& version() const;

 private:
  std::optional<OsVersion> version_;
  std::optional<Win32Exception> failure_;
  int32_t error_ = 0;
};

// True when the process runs under the 32-bit emulation of a 64-bit system. Evaluated on
// every call; never fails.
bool isRunningUnderWow64();

}  // namespace objstore
