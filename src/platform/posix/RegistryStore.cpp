// POSIX backend: the registry store on SQLite.
#include "platform/posix/RegistryStore.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixSupport.h"

namespace objstore::platform::posix {

namespace {

constexpr int32_t kApplicationId = 0x4f425247;  // "OBRG": a store of ours
constexpr int32_t kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

// Waiting for another connection's lock. SQLite's own busy handler sleeps longer and longer
// (up to 100 ms between tries), so among many writers one can miss every free moment until
// its time-out and fail; trying every millisecond, for the same 10 s in all, does not.
// count is 0 at the first try of each wait, which happens on the thread that waits.
int waitWhileBusy(void*, int count) {
  thread_local std::chrono::steady_clock::time_point start;
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) start = now;
  if (now - start >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  ::usleep(1000);
  return 1;
}

// The platform's registry limits, answered with its code for a bad parameter (87): a key
// name component of 255 characters, 512 levels of keys, a value name of 16,383 characters.
// Every key stores its full path, so that path is bounded too (the longest the platform's
// calls take, 32,767 characters): one call then adds at most 512 keys of at most that
// size, and the store grows linearly with what is written.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyPathLength = 32767;
constexpr size_t kMaxValueNameLength = 16383;

size_t depthOf(const std::string& path) {
  if (path.empty()) return 0;
  size_t depth = 1;
  for (char c : path) depth += c == '\\';
  return depth;
}

bool validValueName(const char* name) { return name == nullptr || std::strlen(name) <= kMaxValueNameLength; }

int32_t fromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kErrorSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kErrorBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return kErrorAccessDenied;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT: return kErrorBadDb;
    case SQLITE_NOMEM: return kErrorOutOfMemory;
    case SQLITE_FULL: return kErrorWriteFault;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL: return kErrorRegistryIoFailed;
    case SQLITE_CONSTRAINT: return rc == SQLITE_CONSTRAINT_FOREIGNKEY ? kErrorKeyDeleted : kErrorInternalError;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE: return kErrorInvalidParameter;
    default: return kErrorInternalError;
  }
}

// Directories the product creates for shared state: writable for their owner only, so
// that no other user can plant a name in them (a FIFO, a link, a file of their own). The
// files every user must write are made in them once, mode 0666, by whoever makes them (the
// package as root; a private build's first run for its user): the store and its journal
// here, the log file by the logger's first record. What is there must be a directory, not a
// link to one.
int32_t makeSharedDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) == 0) {
    if (::chmod(dir.c_str(), 0755) != 0) return errorFromErrno(errno);
    return kErrorSuccess;
  }
  if (errno != EEXIST) return errorFromErrno(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errorFromErrno(errno);
  return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorAccessDenied;
}

// Paths are compared without regard to ASCII case, as the store's NOCASE collation does.
std::string foldedPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

bool bindText(sqlite3_stmt* s, int index, std::string_view text) {
  return sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC) == SQLITE_OK;
}

}  // namespace

// Resets and unbinds a cached statement when the call that used it ends.
class RegistryStore::Statement {
 public:
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  sqlite3_stmt* get() const { return s_; }
  int step() { return sqlite3_step(s_); }

 private:
  sqlite3_stmt* s_;
};

// A write transaction that waits for other writers (BEGIN IMMEDIATE) and rolls back unless
// committed. Inside a batch it leaves the batch's transaction to the batch.
class RegistryStore::Transaction {
 public:
  explicit Transaction(RegistryStore& store) : store_(store) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) {
      Statement rollback(store_.rollback_);
      rollback.step();
    }
  }
  int32_t begin() {
    if (store_.inBatch_) return kErrorSuccess;
    Statement begin(store_.begin_);
    int rc = begin.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);
    open_ = true;
    return kErrorSuccess;
  }
  int32_t commit() {
    if (!open_) return kErrorSuccess;
    Statement commit(store_.commit_);
    int rc = commit.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);  // still open: the destructor rolls back
    open_ = false;
    return kErrorSuccess;
  }

 private:
  RegistryStore& store_;
  bool open_ = false;
};

int32_t splitRegistryPath(const char* path, std::vector<std::string_view>* components) {
  components->clear();
  if (path == nullptr) return kErrorSuccess;
  if (*path == '\\') return kErrorBadPathname;
  const char* p = path;
  while (*p) {
    while (*p == '\\') ++p;
    const char* start = p;
    while (*p && *p != '\\') ++p;
    if (p > start) components->emplace_back(start, static_cast<size_t>(p - start));
  }
  return kErrorSuccess;
}

std::string RegistryStore::defaultPath() { return allUsersDirectory() + "/registry/objstore.db"; }

std::shared_ptr<RegistryStore> RegistryStore::current(int32_t* error) {
  // Destroyed with the module (at exit, or when a host unloads it): nothing is left open or
  // allocated by a module that is gone. A later call opens the store again.
  static std::mutex guardStorage;
  static std::shared_ptr<RegistryStore> openStorage;
  std::mutex* guard = &guardStorage;
  std::shared_ptr<RegistryStore>* open = &openStorage;
  const char* named = std::getenv("OBJSTORE_REGISTRY");
  const bool useDefault = named == nullptr || *named == '\0';
  std::lock_guard<std::mutex> lock(*guard);
  if (*open && (useDefault ? (*open)->path_ == defaultPath() : (*open)->path_ == named)) return *open;
  std::string path = useDefault ? defaultPath() : std::string(named);
  if (useDefault) {
    const std::string allUsers = allUsersDirectory();
    int32_t rc = makeSharedDirectory(allUsers);
    if (rc == kErrorSuccess) rc = makeSharedDirectory(allUsers + "/registry");
    if (rc != kErrorSuccess) {
      *error = rc;
      return nullptr;
    }
  }
  std::shared_ptr<RegistryStore> store(new RegistryStore(std::move(path)));
  int32_t rc = store->open();
  if (rc != kErrorSuccess) {
    *error = rc;
    return nullptr;
  }
  *open = store;
  return store;
}

namespace {

// The database header: "SQLite format 3" and the application id (big-endian, offset 68).
bool isStoreOrEmpty(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size == 0) return true;
  unsigned char header[100];
  if (st.st_size < static_cast<off_t>(sizeof header) || ::pread(fd, header, sizeof header, 0) != sizeof header)
    return false;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  const uint32_t application = static_cast<uint32_t>(header[68]) << 24 | static_cast<uint32_t>(header[69]) << 16 |
                               static_cast<uint32_t>(header[70]) << 8 | header[71];
  return application == 0 || application == static_cast<uint32_t>(kApplicationId);
}

// The rollback journal beside the store is made once, with the store's mode, and kept in
// place (journal_mode=PERSIST): no process ever needs to create or delete a file in the
// store's directory afterwards, so that directory need not be writable for everyone. What
// is there must be a regular file before SQLite opens it by name (SQLite opens without
// O_NONBLOCK, and a FIFO there would hang it). A journal that cannot be made (the directory
// is not ours to write) leaves the store readable; writes then fail as the platform's do.
int32_t prepareJournal(const std::string& journal, bool readOnly) {
  bool created = false;
  int fd = readOnly ? openRegularFile(journal, O_RDONLY) : openOrCreateShared(journal, O_RDWR, 0666, &created);
  if (fd < 0 && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = openRegularFile(journal, O_RDONLY);
  if (fd >= 0) {
    ::close(fd);
    return kErrorSuccess;
  }
  // Missing or not ours to make: SQLite will fail the write. A link, a FIFO or a directory
  // there: refused, SQLite would follow or wait on it.
  return (errno == ENOENT || errno == EACCES || errno == EROFS || errno == EPERM) ? kErrorSuccess
                                                                                   : kErrorAccessDenied;
}

}  // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

RegistryStore::~RegistryStore() {
  for (sqlite3_stmt* s : {findKey_, keyExists_, insertKey_, hasChildren_, deleteKey_, queryValue_, setValue_,
                          deleteValue_, enumKey_, enumValue_, begin_, beginRead_, commit_, rollback_})
    sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
}

int32_t RegistryStore::open() {
  // The file is made (or found) here first: never through a symbolic link, only a regular
  // file, and a new one with a mode for every local user whatever the umask. SQLite opens it
  // without following links as well and gives its side files the same mode.
  bool created = false;
  int fd = openOrCreateShared(path_, O_RDWR, 0666, &created);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = openRegularFile(path_, O_RDONLY);
    readOnly_ = fd >= 0;
  }
  if (fd < 0) return errno == ENOENT ? kErrorPathNotFound : errorFromErrno(errno);
  // Before SQLite sees the file: it would take side files left beside it for the file's own
  // and, closing a refused connection, write their pages into it. So only an empty file or a
  // database that is ours, or not yet marked (a store being made), goes on.
  const bool acceptable = isStoreOrEmpty(fd);
  ::close(fd);
  if (!acceptable) return kErrorBadDb;
  int32_t journal = prepareJournal(path_ + "-journal", readOnly_);
  if (journal != kErrorSuccess) return journal;

  const int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &waitWhileBusy, nullptr);
  if (sqlite3_db_readonly(db_, "main") == 1) readOnly_ = true;

  int32_t code = initialize();
  if (code != kErrorSuccess) return code;

  struct Prepared {
    sqlite3_stmt** statement;
    const char* sql;
  };
  const Prepared all[] = {
      {&findKey_, "SELECT id FROM keys WHERE path = ?1"},
      {&keyExists_, "SELECT 1 FROM keys WHERE id = ?1"},
      {&insertKey_, "INSERT INTO keys(parent, name, path) VALUES(?1, ?2, ?3)"},
      {&hasChildren_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
      {&deleteKey_, "DELETE FROM keys WHERE id = ?1"},
      {&queryValue_, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"},
      {&setValue_,
       "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data"},
      {&deleteValue_, "DELETE FROM vals WHERE key = ?1 AND name = ?2"},
      {&enumKey_, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2"},
      {&enumValue_, "SELECT name FROM vals WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2"},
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
  return kErrorSuccess;
}

int32_t RegistryStore::prepare(sqlite3_stmt** statement, const char* sql) {
  return fromSqlite(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr));
}

int32_t RegistryStore::exec(const char* sql) { return fromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

namespace {

// Reads one integer answer of a fixed query; false with *code set on failure.
bool readInteger(sqlite3* db, const char* sql, int64_t* value, int32_t* code) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) *value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) {
    *code = fromSqlite(rc);
    if (*code == kErrorSuccess) *code = kErrorBadDb;
    return false;
  }
  return true;
}

}  // namespace

// Recognises a store of ours, or makes one of an empty file. Anything else (not a
// database, damaged, another program's database, a newer layout) is refused with 1009
// and left exactly as it is.
int32_t RegistryStore::initialize() {
  int32_t code = kErrorSuccess;
  int64_t application = 0, version = 0, objects = 0;
  if (!readInteger(db_, "PRAGMA application_id", &application, &code)) return code;
  if (application == kApplicationId) {
    if (!readInteger(db_, "PRAGMA user_version", &version, &code)) return code;
    if (version != kSchemaVersion) return kErrorBadDb;
    code = setJournalMode();
    if (code != kErrorSuccess) return code;
  } else {
    if (!readInteger(db_, "SELECT count(*) FROM sqlite_master", &objects, &code)) return code;
    if (application != 0 || objects != 0) return kErrorBadDb;
    if (readOnly_) return kErrorAccessDenied;  // an empty store that nobody may fill
    // Before the first write, so that the new store keeps its journal from the start.
    code = setJournalMode();
    if (code != kErrorSuccess) return code;
    code = exec("BEGIN IMMEDIATE");
    if (code != kErrorSuccess) return code;
    // Another process may have made it while this one waited for the write lock.
    if (!readInteger(db_, "PRAGMA application_id", &application, &code)) {
      exec("ROLLBACK");
      return code;
    }
    if (application == 0) {
      code = exec(
          "CREATE TABLE keys("
          "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
          "  parent INTEGER REFERENCES keys(id),"
          "  name TEXT NOT NULL COLLATE NOCASE,"
          "  path TEXT NOT NULL UNIQUE COLLATE NOCASE);"
          "CREATE UNIQUE INDEX keys_children ON keys(parent, name);"
          "CREATE TABLE vals("
          "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
          "  name TEXT NOT NULL COLLATE NOCASE,"
          "  type INTEGER NOT NULL,"
          "  data BLOB NOT NULL,"
          "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
          "INSERT INTO keys(id, parent, name, path) VALUES(1, NULL, '', '');"
          "PRAGMA application_id = 1329746503;"
          "PRAGMA user_version = 1;");
      static_assert(kApplicationId == 1329746503 && kSchemaVersion == 1);
      if (code != kErrorSuccess) {
        exec("ROLLBACK");
        return code;
      }
    } else if (application != kApplicationId) {
      exec("ROLLBACK");
      return kErrorBadDb;
    }
    code = exec("COMMIT");
    if (code != kErrorSuccess) {
      exec("ROLLBACK");
      return code;
    }
  }
  // Per connection. A process killed mid-write loses nothing that was committed, and a
  // power failure nothing either (synchronous stays FULL): the journal holds the old pages
  // until the new ones are on disk.
  return exec("PRAGMA foreign_keys = ON");
}

// A write-ahead log would need its shared-memory index mapped by every process, and that
// file every user can write; a rollback journal needs file locks only. Nothing of the store
// is memory-mapped either (mmap_size 0, whatever SQLite's default). A store left in WAL
// mode by an earlier version is switched back by the first writer that has it to itself.
int32_t RegistryStore::setJournalMode() {
  int32_t code = exec("PRAGMA mmap_size = 0");
  if (code != kErrorSuccess || readOnly_) return code;
  code = exec("PRAGMA journal_mode = PERSIST");
  if (code == kErrorBusy) code = kErrorSuccess;  // another process still has the old log open
  if (code == kErrorSuccess) code = exec("PRAGMA journal_size_limit = 1048576");
  return code;
}

int32_t RegistryStore::findKey(std::string_view path, int64_t* id) {
  Statement s(findKey_);
  if (!bindText(s.get(), 1, path)) return kErrorInvalidParameter;
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *id = sqlite3_column_int64(s.get(), 0);
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : fromSqlite(rc);
}

// The header's bytes 18 and 19 (file format write and read versions: 2 in write-ahead-log
// mode, where commits need not touch the counter) and 24 to 27 (the change counter,
// big-endian), in one read through SQLite's own handle: a descriptor of our own on the
// file would drop SQLite's locks when closed.
bool RegistryStore::readChangeCounter(uint32_t* counter) {
  if (!file_ || !file_->pMethods) return false;
  unsigned char header[10];
  if (file_->pMethods->xRead(file_, header, sizeof header, 18) != SQLITE_OK) return false;
  if (header[0] != 1 || header[1] != 1) return false;
  *counter = static_cast<uint32_t>(header[6]) << 24 | static_cast<uint32_t>(header[7]) << 16 |
             static_cast<uint32_t>(header[8]) << 8 | header[9];
  return true;
}

void RegistryStore::remember(uint32_t counter, std::string_view path, int64_t id) {
  // Bounded: a process that walks a huge tree starts afresh instead of growing without end.
  constexpr size_t kMaxCached = 4096;
  if (!cacheValid_ || cacheCounter_ != counter || cachedIds_.size() >= kMaxCached) {
    cachedIds_.clear();
    cachedLive_.clear();
    cacheValid_ = true;
    cacheCounter_ = counter;
  }
  cachedIds_[foldedPath(path)] = id;
  if (id != 0) cachedLive_.insert(id);
}

int32_t RegistryStore::findKeyCached(std::string_view path, int64_t* id, bool trusted, uint32_t now) {
  if (!trusted) return findKey(path, id);
  if (cacheCurrent(trusted, now)) {
    auto found = cachedIds_.find(foldedPath(path));
    if (found != cachedIds_.end()) {
      if (found->second == 0) return kErrorFileNotFound;
      *id = found->second;
      return kErrorSuccess;
    }
  }
  // The lookup and a second read of the counter inside one read transaction: the counter
  // then belongs to exactly the content the lookup saw (no writer can commit in between).
  Statement begin(beginRead_);
  if (begin.step() != SQLITE_DONE) return findKey(path, id);
  const int32_t code = findKey(path, id);
  uint32_t inside = 0;
  const bool counted = (code == kErrorSuccess || code == kErrorFileNotFound) && readChangeCounter(&inside);
  Statement commit(commit_);
  if (commit.step() != SQLITE_DONE) {
    Statement rollback(rollback_);
    rollback.step();
    return code;
  }
  if (counted) remember(inside, path, code == kErrorSuccess ? *id : 0);
  return code;
}

int32_t RegistryStore::checkBaseCached(int64_t baseId, bool trusted, uint32_t now) {
  if (baseId == kRootId || (cacheCurrent(trusted, now) && cachedLive_.count(baseId))) return kErrorSuccess;
  return keyExists(baseId);
}

int32_t RegistryStore::keyExists(int64_t id) {
  Statement s(keyExists_);
  sqlite3_bind_int64(s.get(), 1, id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return kErrorSuccess;
  return rc == SQLITE_DONE ? kErrorKeyDeleted : fromSqlite(rc);
}

// A key deleted while a handle to it was open answers 1018 to everything asked through it.
namespace {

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

}  // namespace

int32_t RegistryStore::checkBase(int64_t baseId) { return baseId == kRootId ? kErrorSuccess : keyExists(baseId); }

int32_t RegistryStore::openKey(int64_t baseId, const std::string& basePath, const char* relative, bool create,
                               int64_t* id, std::string* fullPath, bool* created) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (created) *created = false;
  std::vector<std::string_view> parts;
  std::string full;
  int32_t code = joinRegistryPath(basePath, relative, &parts, &full);
  if (code != kErrorSuccess) return code;
  // Inside a batch this connection sees its own uncommitted changes: no cache then.
  uint32_t now = 0;
  const bool trusted = !inBatch_ && readChangeCounter(&now);
  if (parts.empty()) {
    code = checkBaseCached(baseId, trusted, now);
    if (code != kErrorSuccess) return code;
    *id = baseId;
    *fullPath = full;
    return kErrorSuccess;
  }
  code = findKeyCached(full, id, trusted, now);
  if (code == kErrorSuccess) {
    code = checkBaseCached(baseId, trusted, now);
    if (code == kErrorSuccess) *fullPath = full;
    return code;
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
  code = checkBase(baseId);
  if (code != kErrorSuccess) return code;
  int64_t parent = baseId;
  std::string prefix = basePath;
  bool madeOne = false;
  for (std::string_view part : parts) {
    if (!prefix.empty()) prefix += '\\';
    prefix.append(part);
    int64_t found = 0;
    code = findKey(prefix, &found);
    if (code == kErrorSuccess) {
      parent = found;
      madeOne = false;
      continue;
    }
    if (code != kErrorFileNotFound) return code;
    Statement insert(insertKey_);
    sqlite3_bind_int64(insert.get(), 1, parent);
    bindText(insert.get(), 2, part);
    bindText(insert.get(), 3, prefix);
    int rc = insert.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);
    parent = sqlite3_last_insert_rowid(db_);
    madeOne = true;
  }
  code = transaction.commit();
  if (code != kErrorSuccess) return code;
  *id = parent;
  *fullPath = full;
  if (created) *created = madeOne;
  return kErrorSuccess;
}

int32_t RegistryStore::deleteKey(int64_t baseId, const std::string& basePath, const char* relative) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::string_view> parts;
  std::string full;
  int32_t code = joinRegistryPath(basePath, relative, &parts, &full);
  if (code != kErrorSuccess) return code;
  if (full.empty()) return kErrorAccessDenied;  // the hive's root stays
  if (readOnly_) return kErrorAccessDenied;

  Transaction transaction(*this);
  code = transaction.begin();
  if (code != kErrorSuccess) return code;
  code = checkBase(baseId);
  if (code != kErrorSuccess) return code;
  int64_t id = 0;
  code = findKey(full, &id);
  if (code != kErrorSuccess) return code;
  {
    Statement children(hasChildren_);
    sqlite3_bind_int64(children.get(), 1, id);
    int rc = children.step();
    if (rc == SQLITE_ROW) return kErrorAccessDenied;  // only a key without sub-keys goes
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  {
    Statement remove(deleteKey_);
    sqlite3_bind_int64(remove.get(), 1, id);
    int rc = remove.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  return transaction.commit();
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
  if (rc != SQLITE_DONE) return fromSqlite(rc);
  int32_t code = keyExists(key);
  return code == kErrorSuccess ? kErrorFileNotFound : code;
}

int32_t RegistryStore::setValue(int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!validValueName(name)) return kErrorInvalidParameter;
  if (readOnly_) return kErrorAccessDenied;
  static const uint8_t kNothing = 0;
  Statement s(setValue_);
  sqlite3_bind_int64(s.get(), 1, key);
  bindText(s.get(), 2, name ? name : "");
  sqlite3_bind_int64(s.get(), 3, type);
  sqlite3_bind_blob(s.get(), 4, (data && size) ? data : &kNothing, static_cast<int>(data ? size : 0), SQLITE_STATIC);
  // One statement is one transaction: it takes the write lock before it reads anything, so
  // the busy timeout covers it.
  return fromSqlite(s.step());
}

int32_t RegistryStore::deleteValue(int64_t key, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (readOnly_) return kErrorAccessDenied;
  Statement s(deleteValue_);
  sqlite3_bind_int64(s.get(), 1, key);
  bindText(s.get(), 2, name ? name : "");
  int rc = s.step();
  if (rc != SQLITE_DONE) return fromSqlite(rc);
  if (sqlite3_changes(db_) > 0) return kErrorSuccess;
  int32_t code = keyExists(key);
  return code == kErrorSuccess ? kErrorFileNotFound : code;
}

int32_t RegistryStore::enumKey(int64_t key, uint32_t index, std::string* name) {
  return enumName(enumKey_, key, index, name);
}

int32_t RegistryStore::enumValue(int64_t key, uint32_t index, std::string* name) {
  return enumName(enumValue_, key, index, name);
}

// Subkeys and values are listed alike: the statement takes (key, index) and yields one name.
int32_t RegistryStore::enumName(sqlite3_stmt* statement, int64_t key, uint32_t index, std::string* name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Statement s(statement);
  sqlite3_bind_int64(s.get(), 1, key);
  sqlite3_bind_int64(s.get(), 2, index);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    name->assign(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)));
    return kErrorSuccess;
  }
  if (rc != SQLITE_DONE) return fromSqlite(rc);
  int32_t code = checkBase(key);
  return code == kErrorSuccess ? kErrorNoMoreItems : code;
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
    return fromSqlite(rc);
  }
  inBatch_ = true;
  return kErrorSuccess;
}

int32_t RegistryStore::endBatch(bool commit) {
  if (!inBatch_) return kErrorInvalidParameter;
  int32_t code = kErrorSuccess;
  if (commit) {
    Statement s(commit_);
    code = fromSqlite(s.step());
  }
  if (!commit || code != kErrorSuccess) {
    Statement s(rollback_);
    s.step();
  }
  inBatch_ = false;
  lock_.unlock();
  return code;
}

}  // namespace objstore::platform::posix
