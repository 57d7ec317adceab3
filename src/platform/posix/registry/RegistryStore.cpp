// POSIX backend: the registry store on SQLite: opening it, keys and values, batches, and
// its lock across fork(). The layout is StoreSchema.cpp's, the checks of its files
// StoreFiles.cpp's, deletion StoreTree.cpp's, enumeration StoreEnum.cpp's.
#include "platform/posix/registry/RegistryStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixSupport.h"
#include "platform/posix/registry/StoreFiles.h"
#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

// Waiting for another connection's lock. SQLite's own busy handler sleeps longer and longer
// (up to 100 ms between tries), so among many writers one can miss every free moment until
// its time-out and fail; trying every millisecond, for the same 10 s in all, does not.
// count is 0 at the first try of each wait, which happens on the thread that waits.
int waitWhileBusy(void*, int count) {
  constexpr int kBusyTimeoutMs = 10000;
  thread_local std::chrono::steady_clock::time_point start;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  ::usleep(1000);
  return 1;
}

namespace {

size_t depthOf(const std::string& path) {
  if (path.empty()) return 0;
  size_t depth = 1;
  for (char c : path) depth += c == '\\';
  return depth;
}

bool validValueName(const char* name) { return name == nullptr || std::strlen(name) <= kMaxValueNameLength; }

// Every store open in the process, and the guard of current()'s store: all taken before a
// fork and made anew in the child, where no thread holds them.
std::mutex liveGuard;
std::vector<RegistryStore*> liveStores;
std::mutex currentGuard;
std::shared_ptr<RegistryStore> currentStore;
std::once_flag forkHandlers;

}  // namespace


// relative split into its components, and the full path of the key it names below basePath.
int32_t joinRegistryPath(const std::string& basePath, const char* relative, std::vector<std::string_view>* parts,
                         std::string* full) {
  if (basePath.find('\0') != std::string::npos) return kErrorInvalidParameter;  // a NUL ends every name
  int32_t code = splitRegistryPath(relative, parts);
  if (code != kErrorSuccess) return code;
  *full = basePath;
  for (std::string_view part : *parts) {
    if (!full->empty()) *full += '\\';
    full->append(part);
  }
  return kErrorSuccess;
}

bool RegistryStore::releaseCurrent() {
  std::shared_ptr<RegistryStore> released;  // let go outside the locks
  {
    std::lock_guard<std::mutex> lock(currentGuard);
    released = std::move(currentStore);
  }
  released.reset();
  std::lock_guard<std::mutex> lock(liveGuard);
  return liveStores.empty();
}

std::string RegistryStore::defaultPath() { return allUsersDirectory() + "/registry/objstore.db"; }

std::shared_ptr<RegistryStore> RegistryStore::current(int32_t* error, std::string* reason) {
  // Destroyed with the module (at exit, or when a host unloads it): nothing is left open or
  // allocated by a module that is gone. A later call opens the store again.
  std::shared_ptr<RegistryStore>* open = &currentStore;
  const char* named = std::getenv("OBJSTORE_REGISTRY");
  const bool useDefault = named == nullptr || *named == '\0';
  std::lock_guard<std::mutex> lock(currentGuard);
  if (*open && (useDefault ? (*open)->path_ == defaultPath() : (*open)->path_ == named)) return *open;
  std::string path = useDefault ? defaultPath() : std::string(named);
  if (useDefault) {
    const std::string allUsers = allUsersDirectory();
    int32_t rc = makeOwnDirectory(allUsers, 0755);
    if (rc == kErrorSuccess) rc = makeOwnDirectory(allUsers + "/registry", 0700);
    if (rc != kErrorSuccess) {
      say(reason, allUsers + "/registry: " + std::strerror(errno));
      *error = rc;
      return nullptr;
    }
  }
  std::shared_ptr<RegistryStore> store = openFile(path, error, reason);
  if (store) *open = store;
  return store;
}

std::shared_ptr<RegistryStore> RegistryStore::openFile(const std::string& path, int32_t* error, std::string* reason,
                                                       bool soleUser) {
  std::shared_ptr<RegistryStore> store(new RegistryStore(path));
  const int32_t rc = store->open(reason, soleUser);
  if (rc != kErrorSuccess) {
    *error = rc;
    return nullptr;
  }
  return store;
}

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {
  std::call_once(forkHandlers, [] { ::pthread_atfork(&forkPrepare, &forkParent, &forkChild); });
  std::lock_guard<std::mutex> lock(liveGuard);
  liveStores.push_back(this);
}

RegistryStore::~RegistryStore() {
  {
    std::lock_guard<std::mutex> lock(liveGuard);
    liveStores.erase(std::remove(liveStores.begin(), liveStores.end(), this), liveStores.end());
  }
  for (sqlite3_stmt* s :
       {findKey_, keyInfo_, usage_, subtreeDenied_, deleteSubtree_, keyExists_, insertKey_, hasChildren_, queryValue_,
        setValue_, deleteValue_, enumKeyFrom_, enumValueFrom_, nextKey_, nextValue_, listGen_, listChunks_, chunkOf_,
        chunkBefore_, setChunk_, addChunk_, dropChunk_, purgeNext_, purgeValues_, purgeDone_, vacuum_, freePages_, begin_,
        beginRead_, commit_, rollback_})
    sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
  unmapHeader();
}

// Before fork(): every lock a store call holds is taken, so that no call is half done in the
// child's copy. After it the parent lets them go; the child makes them anew (the thread that
// held them there does not exist, and a recursive mutex cannot be let go by another).
void RegistryStore::forkPrepare() {
  currentGuard.lock();
  liveGuard.lock();
  for (RegistryStore* store : liveStores) store->lock_.lock();
}

void RegistryStore::forkParent() {
  for (RegistryStore* store : liveStores) store->lock_.unlock();
  liveGuard.unlock();
  currentGuard.unlock();
}

void RegistryStore::forkChild() {
  for (RegistryStore* store : liveStores) new (&store->lock_) std::recursive_mutex();
  new (&liveGuard) std::mutex();
  new (&currentGuard) std::mutex();
}

int32_t RegistryStore::open(std::string* reason, bool soleUser) {
  // The directory first: nobody else may add, remove or rename names in it, so that what
  // the checks below find is what SQLite opens by name afterwards.
  int32_t code = checkOwnDirectory(directoryOf(path_), reason);
  if (code != kErrorSuccess) return code;
  // The file is made (or found) here: never through a symbolic link, only a regular file,
  // and a new one for this user alone whatever the umask. SQLite opens it without following
  // links as well and gives its side files the same mode.
  bool created = false;
  int fd = openOrCreateShared(path_, O_RDWR, 0600, &created);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = openRegularFile(path_, O_RDONLY);
    readOnly_ = fd >= 0;
  }
  if (fd < 0) {
    const int err = errno;
    say(reason, path_ + ": " + (err == ELOOP ? "a symbolic link" : err == ENXIO || err == EISDIR ? "not a regular file"
                                                                                                    : std::strerror(err)));
    return err == ENOENT ? kErrorPathNotFound : errorFromErrno(err);
  }
  code = checkOwnDescriptor(fd, path_, false, reason);
  struct stat checked {};
  if (::fstat(fd, &checked) != 0) checked = {};
  // Before SQLite sees the file: it would take side files left beside it for the file's own
  // and, closing a refused connection, write their pages into it. So only an empty file or a
  // database that is ours, or not yet marked (a store being made), goes on.
  const bool acceptable = code == kErrorSuccess && isStoreOrEmpty(fd);
  const bool writeAhead = acceptable && isWriteAheadStore(fd);
  ::close(fd);
  if (code != kErrorSuccess) return code;
  if (!acceptable) {
    say(reason, path_ + ": not a registry store");
    return kErrorBadDb;
  }
  // The sole user keeps a write-ahead log, which SQLite makes itself; a journal left by an
  // earlier build may still be hot, and is read before the log replaces it.
  code = soleUser ? checkSideFile(path_ + "-journal", reason) : prepareJournal(path_ + "-journal", readOnly_, reason);
  if (code == kErrorSuccess) code = checkSideFile(path_ + "-wal", reason);
  if (code != kErrorSuccess) return code;

  const int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return storeCode(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &waitWhileBusy, nullptr);
  // The schema runs no function with side effects, whatever the file holds.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (sqlite3_db_readonly(db_, "main") == 1) readOnly_ = true;
  soleUser_ = soleUser;
  // Exclusive before the first read: SQLite then keeps a write-ahead log's index in this
  // process's memory and never makes or maps the shared-memory file beside the store. A
  // store that another opener left in that mode is held so while it is switched back to a
  // rollback journal, and shared again once it is.
  if (soleUser || writeAhead) {
    code = exec("PRAGMA locking_mode = EXCLUSIVE");
    if (code != kErrorSuccess) return code;
  }

  code = initialize();
  if (code == kErrorSuccess && !soleUser && writeAhead && !readOnly_) {
    std::string mode;
    code = readJournalMode(&mode);
    // Still a log: its owner holds it (the service), or it could not be folded back.
    if (code == kErrorSuccess && mode == "wal") code = kErrorBusy;
    if (code == kErrorSuccess) code = exec("PRAGMA locking_mode = NORMAL");
  }
  if (code != kErrorSuccess) {
    say(reason, path_ + (code == kErrorBadDb ? ": not a registry store of this version" : ": cannot be read"));
    return code;
  }
  if (soleUser && !readOnly_) {
    std::string mode;
    code = readJournalMode(&mode);
    if (code != kErrorSuccess) return code;
    // The rollback journal is no longer read: one kept from an earlier build goes.
    if (mode == "wal") ::unlink((path_ + "-journal").c_str());
    sqlite3_wal_hook(db_, &walCommitted, this);
  }

  struct Prepared {
    sqlite3_stmt** statement;
    const char* sql;
  };
  const Prepared all[] = {
      {&findKey_, "SELECT id, owner, everyone FROM keys WHERE path = ?1"},
      {&keyInfo_, "SELECT path, owner, everyone, parent FROM keys WHERE id = ?1"},
      {&usage_, "SELECT keys, bytes, vals FROM usage WHERE uid = ?1"},
      // The key and every key below it: those ?2 may not write, and their deletion.
      {&subtreeDenied_,
       "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
       "SELECT 1 FROM keys WHERE id IN t AND everyone = 0 AND owner != ?2 LIMIT 1"},
      {&deleteSubtree_,
       "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN t ON keys.parent = t.id) "
       "DELETE FROM keys WHERE id IN t"},
      {&keyExists_, "SELECT 1 FROM keys WHERE id = ?1"},
      {&insertKey_, "INSERT INTO keys(parent, name, path, owner, everyone) VALUES(?1, ?2, ?3, ?4, ?5)"},
      {&hasChildren_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
      // A deleted key's values may wait for their purge: every value is asked with its key.
      {&queryValue_,
       "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2 AND EXISTS (SELECT 1 FROM keys WHERE id = ?1)"},
      {&setValue_,
       "INSERT INTO vals(key, name, type, data, owner) SELECT ?1, ?2, ?3, ?4, ?5 "
       "WHERE EXISTS (SELECT 1 FROM keys WHERE id = ?1) "
       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data, owner = excluded.owner"},
      {&deleteValue_, "DELETE FROM vals WHERE key = ?1 AND name = ?2 AND EXISTS (SELECT 1 FROM keys WHERE id = ?1)"},
      {&enumKeyFrom_, "SELECT name FROM keys WHERE parent = ?1 AND name >= ?2 ORDER BY name LIMIT 1 OFFSET ?3"},
      {&enumValueFrom_, "SELECT name FROM vals WHERE key = ?1 AND name >= ?2 ORDER BY name LIMIT 1 OFFSET ?3"},
      {&nextKey_, "SELECT name FROM keys WHERE parent = ?1 AND name > ?2 ORDER BY name LIMIT 1"},
      {&nextValue_, "SELECT name FROM vals WHERE key = ?1 AND name > ?2 ORDER BY name LIMIT 1"},
      {&listGen_, "SELECT gen FROM ranks WHERE list = ?1 AND lo = ''"},
      {&listChunks_, "SELECT lo, n FROM ranks WHERE list = ?1 ORDER BY lo"},
      {&chunkOf_, "SELECT lo, n FROM ranks WHERE list = ?1 AND lo <= ?2 ORDER BY lo DESC LIMIT 1"},
      {&chunkBefore_, "SELECT lo, n FROM ranks WHERE list = ?1 AND lo < ?2 ORDER BY lo DESC LIMIT 1"},
      {&setChunk_, "UPDATE ranks SET n = ?3 WHERE list = ?1 AND lo = ?2"},
      {&addChunk_, "INSERT INTO ranks(list, lo, n) VALUES(?1, ?2, ?3)"},
      {&dropChunk_, "DELETE FROM ranks WHERE list = ?1 AND lo = ?2"},
      {&purgeNext_, "SELECT key, EXISTS (SELECT 1 FROM keys WHERE id = purge.key) FROM purge ORDER BY key LIMIT 1"},
      {&purgeValues_,
       "DELETE FROM vals WHERE key = ?1 AND name IN (SELECT name FROM vals WHERE key = ?1 LIMIT ?2)"},
      {&purgeDone_, "DELETE FROM purge WHERE key = ?1"},
      // Free pages given back by one slice of idle work (a pragma takes no parameter).
      {&vacuum_, "PRAGMA incremental_vacuum(64)"},
      {&freePages_, "PRAGMA freelist_count"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&beginRead_, "BEGIN"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
  };
  for (const auto& p : all) {
    code = prepare(p.statement, p.sql);
    if (code != kErrorSuccess) return code;
  }
  // Without SQLite's handle of the file, key lookups are simply not cached.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK) file_ = nullptr;
  if (!soleUser) mapHeader(checked.st_dev, checked.st_ino);
  if (readOnly_) return kErrorSuccess;
  if (migrated_) code = splitOversizeChunks();
  if (code == kErrorSuccess) code = mendPredefined();
  if (code == kErrorSuccess) code = enableIncrementalVacuum();
  // What a deletion left for later, a slice of it now: a private store has no idle time.
  if (code != kErrorSuccess) {
    say(reason, path_ + ": cannot be brought up to date");
    return code;
  }
  // What a deletion left for later, a slice of it now: a private store has no idle time. A
  // store busy elsewhere is left for the next open.
  bool left = false;
  if (!soleUser) idleWork(&left);
  return kErrorSuccess;
}

int32_t RegistryStore::readJournalMode(std::string* mode) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &s, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    mode->assign(text ? text : "");
    rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  return storeCode(rc);
}

// After every commit to the log: what is left for idle time noted, and the checkpoint that
// SQLite's own hook (which this one takes the place of) makes at 1000 pages made at a
// quarter of that, so that the requests waiting behind one wait for 1 MiB of writes at most.
int RegistryStore::walCommitted(void* self, sqlite3* db, const char* name, int frames) {
  constexpr int kCheckpointFrames = 256;
  auto* store = static_cast<RegistryStore*>(self);
  store->walFrames_ = frames;
  if (frames >= kCheckpointFrames) sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

int32_t RegistryStore::checkpoint() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (walFrames_ == 0 || inBatch_) return kErrorSuccess;
  const int32_t code = storeCode(sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr));
  if (code == kErrorSuccess) walFrames_ = 0;
  return code;
}

int32_t RegistryStore::prepare(sqlite3_stmt** statement, const char* sql) {
  return storeCode(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr));
}

int32_t RegistryStore::exec(const char* sql) { return storeCode(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

int32_t RegistryStore::findKey(std::string_view path, int64_t* id, KeySecurity* security) {
  Statement s(findKey_);
  if (!bindText(s.get(), 1, path)) return kErrorInvalidParameter;
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *id = sqlite3_column_int64(s.get(), 0);
    if (security) {
      security->owner = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
      security->everyone = sqlite3_column_int64(s.get(), 2) != 0;
    }
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : storeCode(rc);
}

int32_t RegistryStore::keyInfo(int64_t id, std::string* path, KeySecurity* security) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Statement s(keyInfo_);
  sqlite3_bind_int64(s.get(), 1, id);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    if (path) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
      path->assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)));
    }
    if (security) {
      security->owner = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 1));
      security->everyone = sqlite3_column_int64(s.get(), 2) != 0;
    }
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorKeyDeleted : storeCode(rc);
}

int32_t RegistryStore::keyExists(int64_t id) {
  Statement s(keyExists_);
  sqlite3_bind_int64(s.get(), 1, id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return kErrorSuccess;
  return rc == SQLITE_DONE ? kErrorKeyDeleted : storeCode(rc);
}


// A key deleted while a handle to it was open answers 1018 to everything asked through it.
int32_t RegistryStore::checkBase(int64_t baseId) { return baseId == kRootId ? kErrorSuccess : keyExists(baseId); }

int32_t RegistryStore::openKey(int64_t baseId, const std::string& basePath, const char* relative, bool create,
                               int64_t* id, std::string* fullPath, bool* created, const StoreCaller& caller,
                               bool* writable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (created) *created = false;
  std::vector<std::string_view> parts;
  std::string full;
  int32_t code = joinRegistryPath(basePath, relative, &parts, &full);
  if (code != kErrorSuccess) return code;
  // Inside a batch this connection sees its own uncommitted changes: no cache then.
  uint32_t now = 0;
  const bool trusted = !inBatch_ && readChangeCounter(&now);
  CachedKey found;
  if (parts.empty()) {
    code = checkBaseCached(baseId, trusted, now);
    if (code != kErrorSuccess) return code;
    if (writable) {
      KeySecurity security;
      code = caller.uid == 0 ? kErrorSuccess : keyInfo(baseId, nullptr, &security);
      if (code != kErrorSuccess) return code;
      *writable = security.writableBy(caller.uid);
    }
    *id = baseId;
    *fullPath = full;
    return kErrorSuccess;
  }
  code = findKeyCached(full, &found, trusted, now);
  if (code == kErrorSuccess) {
    code = checkBaseCached(baseId, trusted, now);
    if (code != kErrorSuccess) return code;
    *id = found.id;
    *fullPath = full;
    if (writable) *writable = found.security.writableBy(caller.uid);
    return kErrorSuccess;
  }
  if (code != kErrorFileNotFound) return code;
  code = checkBaseCached(baseId, trusted, now);
  if (code != kErrorSuccess) return code;
  if (!create) return kErrorFileNotFound;
  if (readOnly_) return kErrorAccessDenied;
  for (std::string_view part : parts) {
    if (part.size() > kMaxKeyNameLength) return kErrorInvalidParameter;
  }
  if (depthOf(full) > kMaxKeyDepth || full.size() > kMaxKeyPathLength) return kErrorInvalidParameter;

  Transaction transaction(*this);
  code = transaction.begin();
  if (code != kErrorSuccess) return code;
  KeySecurity parentSecurity;
  code = baseId == kRootId && caller.uid == 0 ? checkBase(baseId) : keyInfo(baseId, nullptr, &parentSecurity);
  if (code != kErrorSuccess) return code;
  int64_t parent = baseId;
  std::string prefix = basePath;
  bool madeOne = false;
  for (std::string_view part : parts) {
    if (!prefix.empty()) prefix += '\\';
    prefix.append(part);
    int64_t existing = 0;
    code = findKey(prefix, &existing, &parentSecurity);
    if (code == kErrorSuccess) {
      parent = existing;
      madeOne = false;
      continue;
    }
    if (code != kErrorFileNotFound) return code;
    // Each key is made by the caller below one it may write; below one of its own making
    // that holds at once.
    if (!parentSecurity.writableBy(caller.uid)) return kErrorAccessDenied;
    parentSecurity.everyone = !caller.ownerOnly && (caller.everyone || parentSecurity.everyone);
    parentSecurity.owner = caller.uid;
    Statement insert(insertKey_);
    sqlite3_bind_int64(insert.get(), 1, parent);
    bindText(insert.get(), 2, part);
    bindText(insert.get(), 3, prefix);
    sqlite3_bind_int64(insert.get(), 4, caller.uid);
    sqlite3_bind_int(insert.get(), 5, parentSecurity.everyone ? 1 : 0);
    int rc = insert.step();
    if (rc != SQLITE_DONE) return storeCode(rc);
    followRank(parent * 2, part, 1);
    code = balanceRank(parent * 2, part);
    if (code != kErrorSuccess) return code;
    parent = sqlite3_last_insert_rowid(db_);
    madeOne = true;
  }
  code = checkUsage(caller.uid);
  if (code == kErrorSuccess) code = transaction.commit();
  if (code != kErrorSuccess) return code;
  *id = parent;
  *fullPath = full;
  if (created) *created = madeOne;
  if (writable) *writable = parentSecurity.writableBy(caller.uid);
  return kErrorSuccess;
}

int32_t RegistryStore::queryValue(int64_t key, const char* name, uint32_t* type, std::vector<uint8_t>* data) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Statement s(queryValue_);
  sqlite3_bind_int64(s.get(), 1, key);
  bindText(s.get(), 2, name ? name : "");
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *type = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0));
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s.get(), 1));
    const int size = sqlite3_column_bytes(s.get(), 1);
    if (bytes && size > 0) data->assign(bytes, bytes + size);
    else data->clear();
    return kErrorSuccess;
  }
  if (rc != SQLITE_DONE) return storeCode(rc);
  int32_t code = keyExists(key);
  return code == kErrorSuccess ? kErrorFileNotFound : code;
}

int32_t RegistryStore::setValue(int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size,
                                uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!validValueName(name)) return kErrorInvalidParameter;
  if (readOnly_) return kErrorAccessDenied;
  if (limited_ && data && size > limits_.maxValueSize) return kErrorNotEnoughQuota;
  // A caller other than root: its right to the key and what it holds afterwards are
  // checked inside the write's own transaction.
  Transaction transaction(*this);
  if (uid != 0) {
    int32_t code = transaction.begin();
    if (code != kErrorSuccess) return code;
    KeySecurity security;
    code = keyInfo(key, nullptr, &security);
    if (code != kErrorSuccess) return code;
    if (!security.writableBy(uid)) return kErrorAccessDenied;
  }
  static const uint8_t kNothing = 0;
  {
    Statement s(setValue_);
    sqlite3_bind_int64(s.get(), 1, key);
    bindText(s.get(), 2, name ? name : "");
    sqlite3_bind_int64(s.get(), 3, type);
    sqlite3_bind_blob(s.get(), 4, (data && size) ? data : &kNothing, static_cast<int>(data ? size : 0),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s.get(), 5, uid);
    // Alone, one statement is one transaction: it takes the write lock before it reads
    // anything, so the busy timeout covers it.
    const int32_t code = storeCode(s.step());
    if (code != kErrorSuccess) return code;
    if (sqlite3_changes(db_) == 0) return kErrorKeyDeleted;
  }
  int32_t code = kErrorSuccess;
  if (uid == 0) {
    if (!inBatch_) ++changes_;
  } else {
    code = checkUsage(uid);
  }
  followRank(key * 2 + 1, name ? name : "", 1);
  if (code == kErrorSuccess) code = balanceRank(key * 2 + 1, name ? name : "");
  return code == kErrorSuccess ? transaction.commit() : code;
}

int32_t RegistryStore::deleteValue(int64_t key, const char* name, uint32_t uid) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (readOnly_) return kErrorAccessDenied;
  if (uid != 0) {
    KeySecurity security;
    const int32_t code = keyInfo(key, nullptr, &security);
    if (code != kErrorSuccess) return code;
    if (!security.writableBy(uid)) return kErrorAccessDenied;
  }
  Statement s(deleteValue_);
  sqlite3_bind_int64(s.get(), 1, key);
  bindText(s.get(), 2, name ? name : "");
  int rc = s.step();
  if (rc != SQLITE_DONE) return storeCode(rc);
  if (sqlite3_changes(db_) > 0) {
    if (!inBatch_) ++changes_;
    followRank(key * 2 + 1, name ? name : "", -1);
    return balanceRank(key * 2 + 1, name ? name : "");
  }
  int32_t code = keyExists(key);
  return code == kErrorSuccess ? kErrorFileNotFound : code;
}

int32_t RegistryStore::beginBatch() {
  lock_.lock();
  if (inBatch_ || readOnly_) {
    lock_.unlock();
    return readOnly_ ? kErrorAccessDenied : kErrorBusy;
  }
  Statement begin(begin_);
  int rc = begin.step();
  if (rc != SQLITE_DONE) {
    lock_.unlock();
    return storeCode(rc);
  }
  inBatch_ = true;
  batchStartChanges_ = sqlite3_total_changes64(db_);
  return kErrorSuccess;
}

int32_t RegistryStore::endBatch(bool commit) {
  if (!inBatch_) return kErrorInvalidParameter;
  int32_t code = kErrorSuccess;
  if (commit) {
    Statement s(commit_);
    code = storeCode(s.step());
    if (code == kErrorSuccess && sqlite3_total_changes64(db_) != batchStartChanges_) ++changes_;
  }
  if (!commit || code != kErrorSuccess) {
    Statement s(rollback_);
    s.step();
    forgetRanks();
  }
  inBatch_ = false;
  lock_.unlock();
  return code;
}

int32_t RegistryStore::applyBatch(const std::vector<protocol::BatchOperation>& ops, uint32_t uid,
                                  uint32_t* failedIndex) {
  using protocol::BatchKind;
  int32_t code = beginBatch();
  if (code != kErrorSuccess) {
    if (failedIndex) *failedIndex = 0;
    return code;
  }
  for (size_t i = 0; i < ops.size(); ++i) {
    const protocol::BatchOperation& op = ops[i];
    // A NUL ends every name: a path or name holding one would name something else.
    if (op.path.find('\0') != std::string::npos || op.name.find('\0') != std::string::npos) {
      code = kErrorInvalidParameter;
    } else if (op.kind == BatchKind::CreateKey) {
      int64_t id = 0;
      std::string full;
      code = openKey(kRootId, std::string(), op.path.c_str(), true, &id, &full, nullptr, StoreCaller{uid, op.everyone});
    } else if (op.kind == BatchKind::DeleteTree) {
      code = deleteTree(op.path, uid);
    } else {
      int64_t id = 0;
      std::string full;
      code = openKey(kRootId, std::string(), op.path.c_str(), false, &id, &full, nullptr, StoreCaller{uid, false});
      if (code == kErrorSuccess && op.kind == BatchKind::SetValue)
        code = setValue(id, op.name.c_str(), op.type, op.data.data(), static_cast<uint32_t>(op.data.size()), uid);
      else if (code == kErrorSuccess)
        code = deleteValue(id, op.name.c_str(), uid);
    }
    if (code != kErrorSuccess) {
      if (failedIndex) *failedIndex = static_cast<uint32_t>(i);
      endBatch(false);
      return code;
    }
  }
  return endBatch(true);
}

}  // namespace objstore::platform::posix
