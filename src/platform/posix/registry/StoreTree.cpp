// POSIX backend: deleting keys and trees. A key goes at once (nothing finds it, by path or
// by id, from the moment the request answers); its values are purged afterwards in slices
// of bounded size, by later deletions and in idle time, so that no request pays for the
// number of values a tree held. What the values were charged to their writers is released
// as they are purged.

#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

namespace {

// Values purged by the request that deletes a key (so that a small tree is gone at once)
// and by one slice of idle work.
constexpr int kPurgeRowsPerRequest = 256;
constexpr int kPurgeRowsPerSlice = 512;

// The last component of a full path.
std::string_view leafOf(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t RegistryStore::deleteKey(int64_t baseId, const std::string& basePath, const char* relative, uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::string_view> parts;
  std::string full;
  int32_t code = joinRegistryPath(basePath, relative, &parts, &full);
  if (code != kErrorSuccess) return code;
  if (isPredefinedKey(full)) return kErrorAccessDenied;  // the hive's root and Software stay
  if (readOnly_) return kErrorAccessDenied;

  Transaction transaction(*this);
  code = transaction.begin();
  if (code != kErrorSuccess) return code;
  code = checkBase(baseId);
  if (code != kErrorSuccess) return code;
  int64_t id = 0;
  KeySecurity security;
  code = findKey(full, &id, &security);
  if (code != kErrorSuccess) return code;
  if (!security.writableBy(uid)) return kErrorAccessDenied;
  {
    Statement children(hasChildren_);
    sqlite3_bind_int64(children.get(), 1, id);
    int rc = children.step();
    if (rc == SQLITE_ROW) return kErrorAccessDenied;  // only a key without sub-keys goes
    if (rc != SQLITE_DONE) return storeCode(rc);
  }
  code = removeTree(id, full);
  return code == kErrorSuccess ? transaction.commit() : code;
}

// The key at path and all below it, when uid may delete every one of them; else nothing.
int32_t RegistryStore::deleteTree(const std::string& path, uint32_t uid) {
  if (isPredefinedKey(path)) return kErrorAccessDenied;
  int64_t id = 0;
  int32_t code = findKey(path, &id);
  if (code == kErrorFileNotFound) return kErrorSuccess;
  if (code != kErrorSuccess) return code;
  if (uid != 0) {
    Statement denied(subtreeDenied_);
    sqlite3_bind_int64(denied.get(), 1, id);
    sqlite3_bind_int64(denied.get(), 2, uid);
    int rc = denied.step();
    if (rc == SQLITE_ROW) return kErrorAccessDenied;
    if (rc != SQLITE_DONE) return storeCode(rc);
  }
  return removeTree(id, path);
}

// Inside the caller's transaction: the key rows go (the triggers note which keys leave
// values behind), a first slice of those values with them.
int32_t RegistryStore::removeTree(int64_t id, std::string_view path) {
  int64_t parent = kRootId;
  {
    Statement info(keyInfo_);
    sqlite3_bind_int64(info.get(), 1, id);
    const int rc = info.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorKeyDeleted : storeCode(rc);
    parent = sqlite3_column_int64(info.get(), 3);
  }
  {
    Statement remove(deleteSubtree_);
    sqlite3_bind_int64(remove.get(), 1, id);
    const int32_t code = storeCode(remove.step());
    if (code != kErrorSuccess) return code;
  }
  bool left = false;
  int32_t code = purgeSlice(kPurgeRowsPerRequest, &left);
  followRank(parent * 2, leafOf(path), -1);
  if (code == kErrorSuccess) code = balanceRank(parent * 2, leafOf(path));
  return code;
}

int32_t RegistryStore::purgeSlice(int rows, bool* left) {
  *left = false;
  while (rows > 0) {
    int64_t key = 0;
    bool live = false;
    {
      Statement next(purgeNext_);
      const int rc = next.step();
      if (rc == SQLITE_DONE) return kErrorSuccess;
      if (rc != SQLITE_ROW) return storeCode(rc);
      key = sqlite3_column_int64(next.get(), 0);
      live = sqlite3_column_int64(next.get(), 1) != 0;
    }
    int purged = 0;
    if (!live) {  // never the values of a key that exists
      Statement purge(purgeValues_);
      sqlite3_bind_int64(purge.get(), 1, key);
      sqlite3_bind_int64(purge.get(), 2, rows);
      const int32_t code = storeCode(purge.step());
      if (code != kErrorSuccess) return code;
      purged = sqlite3_changes(db_);
    }
    rows -= purged;
    if (purged == 0 || rows > 0) {  // fewer than asked: this key has none left
      Statement done(purgeDone_);
      sqlite3_bind_int64(done.get(), 1, key);
      const int32_t code = storeCode(done.step());
      if (code != kErrorSuccess) return code;
    } else {
      *left = true;
      return kErrorSuccess;
    }
  }
  // Whether another key still waits.
  Statement next(purgeNext_);
  const int rc = next.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return storeCode(rc);
  *left = rc == SQLITE_ROW;
  return kErrorSuccess;
}

int32_t RegistryStore::idleWork(bool* more) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  *more = false;
  if (readOnly_ || inBatch_) return kErrorSuccess;
  Transaction transaction(*this);
  int32_t code = transaction.begin();
  if (code != kErrorSuccess) return code;
  bool left = false;
  code = purgeSlice(kPurgeRowsPerSlice, &left);
  if (code != kErrorSuccess) return code;
  int64_t freePages = 0;
  if (!left && incrementalVacuum_) {
    Statement vacuum(vacuum_);
    int rc;
    while ((rc = vacuum.step()) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) return storeCode(rc);
    Statement count(freePages_);
    rc = count.step();
    if (rc != SQLITE_ROW) return storeCode(rc);
    freePages = sqlite3_column_int64(count.get(), 0);
  }
  code = transaction.commit();
  if (code != kErrorSuccess) return code;
  *more = left || freePages > 0;
  return kErrorSuccess;
}

}  // namespace objstore::platform::posix
