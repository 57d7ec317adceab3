// POSIX backend: what one uid may hold in the store. Every key and value is counted and
// charged its row as well as its bytes, so that no number of empty values is free.
#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

void RegistryStore::setLimits(const StoreLimits& limits) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  limits_ = limits;
  limited_ = true;
}

int32_t RegistryStore::checkUsage(uint32_t uid) {
  if (!limited_ || uid == 0) return kErrorSuccess;
  Statement s(usage_);
  sqlite3_bind_int64(s.get(), 1, uid);
  int rc = s.step();
  if (rc == SQLITE_DONE) return kErrorSuccess;
  if (rc != SQLITE_ROW) return storeCode(rc);
  const int64_t keys = sqlite3_column_int64(s.get(), 0);
  const int64_t bytes = sqlite3_column_int64(s.get(), 1);
  const int64_t values = sqlite3_column_int64(s.get(), 2);
  if (keys > static_cast<int64_t>(limits_.maxKeys) || bytes > static_cast<int64_t>(limits_.maxBytes) ||
      values > static_cast<int64_t>(limits_.maxValues))
    return kErrorNotEnoughQuota;
  return kErrorSuccess;
}

}  // namespace objstore::platform::posix
