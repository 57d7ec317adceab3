// OsVersion and the 64-bit emulation probe.
#include "system/OsVersion.h"

#include <cstring>

#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {

// Queries the system version and keeps either the result or the failure for later callers. The
// constructor asks with the basic size first, and again with the extended size on NT 5 or later.
// LoadTimeVersion catches what that throws, so instance() can raise it later and loadError() can
// answer its code.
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

LoadTimeVersion::LoadTimeVersion(OsVersion::Query query) noexcept {
  try {
    version_.emplace(query);
  } catch (const Win32Exception& e) {
    // A code of 0 would read as success in error(), so it is replaced.
    error_ = e.code() != 0 ? e.code() : platform::kErrorInternalError;
    try {
      failure_.emplace(e);
    } catch (...) {  // no room for the text: the code alone is kept
    }
  } catch (...) {
    error_ = platform::kErrorNotEnoughMemory;
  }
}

const OsVersion& LoadTimeVersion::version() const {
  if (version_) return *version_;
  if (failure_) throw *failure_;
  throw Win32Exception("OsVersion::OsVersion(): GetVersionEx failed", error_, "OsVersion", 234);
}

namespace {
const LoadTimeVersion& loadTimeVersion() {
  // Built on first use, so a static initialiser elsewhere may call instance() before
  // kLoadTimeError is set.
  static const LoadTimeVersion loaded(&platform::getVersionEx);
  return loaded;
}
// Queries the version while the module loads, before any entry point can run.
[[maybe_unused]] const int32_t kLoadTimeError = OsVersion::loadError();
}  // namespace

const OsVersion& OsVersion::instance() { return loadTimeVersion().version(); }

int32_t OsVersion::loadError() { return loadTimeVersion().error(); }

bool isRunningUnderWow64() { return platform::isWow64Process(); }

}  // namespace objstore
