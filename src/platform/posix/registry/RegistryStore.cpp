// POSIX backend: the registry store on SQLite.
#include "platform/posix/registry/RegistryStore.h"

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
constexpr int32_t kSchemaVersion = 2;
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

// Directories the product creates: writable for their owner only, so that no other user
// can plant a name in them (a FIFO, a link, a file of their own). The all-users directory is
// 0755 (the log lives there); the store's own directory 0700. What is there must be a
// directory, not a link to one.
int32_t makeOwnDirectory(const std::string& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) {
    if (::chmod(dir.c_str(), mode) != 0) return errorFromErrno(errno);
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

void say(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
}

// A file or directory of the store is used only when this user alone can change it: owned
// by the process's effective user, writable by nobody else, and (a file) with one name, so
// that no link from elsewhere leads into it. fd was opened with O_NOFOLLOW|O_NONBLOCK.
int32_t checkOwnDescriptor(int fd, const std::string& path, bool directory, std::string* reason) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    say(reason, path + ": " + std::strerror(errno));
    return errorFromErrno(errno);
  }
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    say(reason, path + (directory ? ": not a directory" : ": not a regular file"));
    return kErrorAccessDenied;
  }
  if (st.st_uid != ::geteuid()) {
    say(reason, path + ": owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
                    std::to_string(::geteuid()) + ")");
    return kErrorAccessDenied;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    say(reason, path + ": writable by other users (mode " + mode + ")");
    return kErrorAccessDenied;
  }
  if (!directory && st.st_nlink != 1) {
    say(reason, path + ": has " + std::to_string(st.st_nlink) + " names (hard links)");
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t checkOwnDirectory(const std::string& dir, std::string* reason) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    say(reason, dir + ": " + (err == ELOOP || err == ENOTDIR ? "not a directory" : std::strerror(err)));
    if (err == ENOENT) return kErrorPathNotFound;
    return err == ENOTDIR || err == ELOOP ? kErrorAccessDenied : errorFromErrno(err);
  }
  const int32_t code = checkOwnDescriptor(fd, dir, true, reason);
  ::close(fd);
  return code;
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
    startChanges_ = sqlite3_total_changes64(store_.db_);
    return kErrorSuccess;
  }
  int32_t commit() {
    if (!open_) return kErrorSuccess;
    Statement commit(store_.commit_);
    int rc = commit.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);  // still open: the destructor rolls back
    open_ = false;
    if (sqlite3_total_changes64(store_.db_) != startChanges_) ++store_.changes_;
    return kErrorSuccess;
  }

 private:
  RegistryStore& store_;
  bool open_ = false;
  int64_t startChanges_ = 0;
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

std::shared_ptr<RegistryStore> RegistryStore::current(int32_t* error, std::string* reason) {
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
// place (journal_mode=PERSIST). It must be ours alone before SQLite opens it by name
// (SQLite opens without O_NONBLOCK, and a FIFO there would hang it; a journal someone else
// wrote would be rolled back into the store). A journal that cannot be made (a read-only
// directory) leaves the store readable; writes then fail as the platform's do.
int32_t prepareJournal(const std::string& journal, bool readOnly, std::string* reason) {
  bool created = false;
  int fd = readOnly ? openRegularFile(journal, O_RDONLY) : openOrCreateShared(journal, O_RDWR, 0600, &created);
  if (fd < 0 && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = openRegularFile(journal, O_RDONLY);
  if (fd >= 0) {
    const int32_t code = checkOwnDescriptor(fd, journal, false, reason);
    ::close(fd);
    return code;
  }
  // Missing or not ours to make: SQLite will fail the write. A link, a FIFO or a directory
  // there: refused, SQLite would follow or wait on it.
  if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == EPERM) return kErrorSuccess;
  say(reason, journal + ": not a regular file");
  return kErrorAccessDenied;
}

}  // namespace

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {}

RegistryStore::~RegistryStore() {
  for (sqlite3_stmt* s : {findKey_, keyInfo_, usage_, subtreeDenied_, deleteSubtree_, keyExists_, insertKey_, hasChildren_, deleteKey_, queryValue_, setValue_,
                          deleteValue_, enumKey_, enumValue_, begin_, beginRead_, commit_, rollback_})
    sqlite3_finalize(s);
  if (db_) sqlite3_close_v2(db_);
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
  // Before SQLite sees the file: it would take side files left beside it for the file's own
  // and, closing a refused connection, write their pages into it. So only an empty file or a
  // database that is ours, or not yet marked (a store being made), goes on.
  const bool acceptable = code == kErrorSuccess && isStoreOrEmpty(fd);
  ::close(fd);
  if (code != kErrorSuccess) return code;
  if (!acceptable) {
    say(reason, path_ + ": not a registry store");
    return kErrorBadDb;
  }
  int32_t journal = prepareJournal(path_ + "-journal", readOnly_, reason);
  if (journal != kErrorSuccess) return journal;

  const int flags = (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOFOLLOW |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  int rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc);
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &waitWhileBusy, nullptr);
  // The schema runs no function with side effects, whatever the file holds.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (sqlite3_db_readonly(db_, "main") == 1) readOnly_ = true;
  if (soleUser) {
    code = exec("PRAGMA locking_mode = EXCLUSIVE");
    if (code != kErrorSuccess) return code;
  }

  code = initialize();
  if (code != kErrorSuccess) {
    say(reason, path_ + (code == kErrorBadDb ? ": not a registry store of this version" : ": cannot be read"));
    return code;
  }

  struct Prepared {
    sqlite3_stmt** statement;
    const char* sql;
  };
  const Prepared all[] = {
      {&findKey_, "SELECT id, owner, everyone FROM keys WHERE path = ?1"},
      {&keyInfo_, "SELECT path, owner, everyone FROM keys WHERE id = ?1"},
      {&usage_, "SELECT keys, bytes FROM usage WHERE uid = ?1"},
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
      {&deleteKey_, "DELETE FROM keys WHERE id = ?1"},
      {&queryValue_, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2"},
      {&setValue_,
       "INSERT INTO vals(key, name, type, data, owner) VALUES(?1, ?2, ?3, ?4, ?5) "
       "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data, owner = excluded.owner"},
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

// The layout of version 1 (made as it always was), and what version 2 adds to it: the
// owner and flag of each key, the writer of each value, and what each uid holds, kept by
// triggers. A new store is made as version 1 and migrated at once, so that every store of
// version 2 has exactly the same schema whichever way it came to be.
constexpr const char* kLayoutVersion1 =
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
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1329746503);

// Keys of a store from before were every user's (the file was), except the hive's root.
// What a uid holds counts every byte it made the store keep: a key's name and its full
// path, a value's name and data.
constexpr const char* kMigrationToVersion2 =
    "ALTER TABLE keys ADD COLUMN owner INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE keys ADD COLUMN everyone INTEGER NOT NULL DEFAULT 1;"
    "UPDATE keys SET everyone = 0 WHERE id = 1;"
    "ALTER TABLE vals ADD COLUMN owner INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE usage(uid INTEGER PRIMARY KEY, keys INTEGER NOT NULL, bytes INTEGER NOT NULL);"
    "INSERT INTO usage(uid, keys, bytes) SELECT 0, 0, 0;"
    "UPDATE usage SET keys = (SELECT count(*) FROM keys WHERE id != 1),"
    "  bytes = (SELECT ifnull(sum(length(CAST(name AS BLOB)) + length(CAST(path AS BLOB))), 0) FROM keys) +"
    "          (SELECT ifnull(sum(length(CAST(name AS BLOB)) + length(data)), 0) FROM vals);"
    "CREATE TRIGGER keys_added AFTER INSERT ON keys BEGIN"
    "  INSERT INTO usage(uid, keys, bytes)"
    "  VALUES(NEW.owner, 1, length(CAST(NEW.name AS BLOB)) + length(CAST(NEW.path AS BLOB)))"
    "  ON CONFLICT(uid) DO UPDATE SET keys = keys + 1, bytes = bytes + excluded.bytes;"
    " END;"
    "CREATE TRIGGER keys_removed AFTER DELETE ON keys BEGIN"
    "  UPDATE usage SET keys = keys - 1,"
    "    bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(CAST(OLD.path AS BLOB)) WHERE uid = OLD.owner;"
    " END;"
    "CREATE TRIGGER vals_added AFTER INSERT ON vals BEGIN"
    "  INSERT INTO usage(uid, keys, bytes) VALUES(NEW.owner, 0, length(CAST(NEW.name AS BLOB)) + length(NEW.data))"
    "  ON CONFLICT(uid) DO UPDATE SET bytes = bytes + excluded.bytes;"
    " END;"
    "CREATE TRIGGER vals_removed AFTER DELETE ON vals BEGIN"
    "  UPDATE usage SET bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(OLD.data) WHERE uid = OLD.owner;"
    " END;"
    "CREATE TRIGGER vals_changed AFTER UPDATE ON vals BEGIN"
    "  UPDATE usage SET bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(OLD.data) WHERE uid = OLD.owner;"
    "  INSERT INTO usage(uid, keys, bytes) VALUES(NEW.owner, 0, length(CAST(NEW.name AS BLOB)) + length(NEW.data))"
    "  ON CONFLICT(uid) DO UPDATE SET bytes = bytes + excluded.bytes;"
    " END;"
    "PRAGMA user_version = 2;";

// The schema objects a store of version 1 or 2 holds: anything else (a view in place of a
// table, a trigger of someone else's) and it is not ours.
bool expectedObject(const std::string& type, const std::string& name, int64_t version) {
  static const char* const kVersion1[][2] = {{"table", "keys"},
                                             {"index", "sqlite_autoindex_keys_1"},
                                             {"table", "sqlite_sequence"},
                                             {"index", "keys_children"},
                                             {"table", "vals"}};
  static const char* const kVersion2[][2] = {{"table", "usage"},          {"trigger", "keys_added"},
                                             {"trigger", "keys_removed"}, {"trigger", "vals_added"},
                                             {"trigger", "vals_removed"}, {"trigger", "vals_changed"}};
  for (const auto& o : kVersion1)
    if (type == o[0] && name == o[1]) return true;
  if (version >= 2)
    for (const auto& o : kVersion2)
      if (type == o[0] && name == o[1]) return true;
  return false;
}

// 1009 unless every object of the schema is one of ours.
int32_t checkSchemaObjects(sqlite3* db, int64_t version) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_master", -1, &s, nullptr);
  int32_t code = kErrorSuccess;
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    if ((rc = sqlite3_step(s)) != SQLITE_ROW) break;
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    if (!type || !name || !expectedObject(type, name, version)) code = kErrorBadDb;
  }
  if (rc != SQLITE_DONE && code == kErrorSuccess) code = fromSqlite(rc) == kErrorSuccess ? kErrorBadDb : fromSqlite(rc);
  sqlite3_finalize(s);
  return code;
}

}  // namespace

// Recognises a store of ours, or makes one of an empty file; a store of version 1 is
// migrated by its first writer (a reader reads it as it is meanwhile). Anything else (not
// a database, damaged, another program's database, a newer layout) is refused with 1009
// and left exactly as it is.
int32_t RegistryStore::initialize() {
  int32_t code = kErrorSuccess;
  int64_t application = 0, version = 0, objects = 0;
  if (!readInteger(db_, "PRAGMA application_id", &application, &code)) return code;
  if (application == kApplicationId) {
    if (!readInteger(db_, "PRAGMA user_version", &version, &code)) return code;
    if (version != 1 && version != kSchemaVersion) return kErrorBadDb;
    code = checkSchemaObjects(db_, version);
    if (code != kErrorSuccess) return code;
    code = setJournalMode();
    if (code != kErrorSuccess) return code;
    if (version == 1) {
      if (readOnly_) return kErrorAccessDenied;  // a store from before that nobody may migrate
      code = migrate();
      if (code != kErrorSuccess) return code;
    }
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
      code = exec(kLayoutVersion1);
      if (code == kErrorSuccess) code = exec(kMigrationToVersion2);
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

// Version 1 to 2 in one transaction; another process may have done it meanwhile.
int32_t RegistryStore::migrate() {
  int32_t code = exec("BEGIN IMMEDIATE");
  if (code != kErrorSuccess) return code;
  int64_t version = 0;
  if (!readInteger(db_, "PRAGMA user_version", &version, &code)) {
    exec("ROLLBACK");
    return code;
  }
  if (version == 1) code = exec(kMigrationToVersion2);
  else if (version != kSchemaVersion) code = kErrorBadDb;
  if (code == kErrorSuccess) code = checkSchemaObjects(db_, kSchemaVersion);
  if (code == kErrorSuccess) code = exec("COMMIT");
  if (code != kErrorSuccess) exec("ROLLBACK");
  return code;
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
  return rc == SQLITE_DONE ? kErrorFileNotFound : fromSqlite(rc);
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
  return rc == SQLITE_DONE ? kErrorKeyDeleted : fromSqlite(rc);
}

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
  if (rc != SQLITE_ROW) return fromSqlite(rc);
  const int64_t keys = sqlite3_column_int64(s.get(), 0);
  const int64_t bytes = sqlite3_column_int64(s.get(), 1);
  if (keys > static_cast<int64_t>(limits_.maxKeys) || bytes > static_cast<int64_t>(limits_.maxBytes))
    return kErrorNotEnoughQuota;
  return kErrorSuccess;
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

void RegistryStore::remember(uint32_t counter, std::string_view path, const CachedKey& key) {
  // Bounded: a process that walks a huge tree starts afresh instead of growing without end.
  constexpr size_t kMaxCached = 4096;
  if (!cacheValid_ || cacheCounter_ != counter || cacheChanges_ != changes_ || cachedIds_.size() >= kMaxCached) {
    cachedIds_.clear();
    cachedLive_.clear();
    cacheValid_ = true;
    cacheCounter_ = counter;
    cacheChanges_ = changes_;
  }
  cachedIds_[foldedPath(path)] = key;
  if (key.id != 0) cachedLive_.insert(key.id);
}

int32_t RegistryStore::findKeyCached(std::string_view path, CachedKey* key, bool trusted, uint32_t now) {
  if (!trusted) return findKey(path, &key->id, &key->security);
  if (cacheCurrent(trusted, now)) {
    auto found = cachedIds_.find(foldedPath(path));
    if (found != cachedIds_.end()) {
      if (found->second.id == 0) return kErrorFileNotFound;
      *key = found->second;
      return kErrorSuccess;
    }
  }
  // The lookup and a second read of the counter inside one read transaction: the counter
  // then belongs to exactly the content the lookup saw (no writer can commit in between).
  Statement begin(beginRead_);
  if (begin.step() != SQLITE_DONE) return findKey(path, &key->id, &key->security);
  const int32_t code = findKey(path, &key->id, &key->security);
  uint32_t inside = 0;
  const bool counted = (code == kErrorSuccess || code == kErrorFileNotFound) && readChangeCounter(&inside);
  Statement commit(commit_);
  if (commit.step() != SQLITE_DONE) {
    Statement rollback(rollback_);
    rollback.step();
    return code;
  }
  if (counted) remember(inside, path, code == kErrorSuccess ? *key : CachedKey());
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
    parentSecurity.everyone = caller.everyone || parentSecurity.everyone;
    parentSecurity.owner = caller.uid;
    Statement insert(insertKey_);
    sqlite3_bind_int64(insert.get(), 1, parent);
    bindText(insert.get(), 2, part);
    bindText(insert.get(), 3, prefix);
    sqlite3_bind_int64(insert.get(), 4, caller.uid);
    sqlite3_bind_int(insert.get(), 5, parentSecurity.everyone ? 1 : 0);
    int rc = insert.step();
    if (rc != SQLITE_DONE) return fromSqlite(rc);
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

int32_t RegistryStore::deleteKey(int64_t baseId, const std::string& basePath, const char* relative, uint32_t uid) {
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
  KeySecurity security;
  code = findKey(full, &id, &security);
  if (code != kErrorSuccess) return code;
  if (!security.writableBy(uid)) return kErrorAccessDenied;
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

// The key at path and all below it, when uid may write every one of them.
int32_t RegistryStore::deleteTree(const std::string& path, uint32_t uid) {
  if (path.empty()) return kErrorAccessDenied;  // the hive's root stays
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
    if (rc != SQLITE_DONE) return fromSqlite(rc);
  }
  Statement remove(deleteSubtree_);
  sqlite3_bind_int64(remove.get(), 1, id);
  return fromSqlite(remove.step());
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
    const int32_t code = fromSqlite(s.step());
    if (code != kErrorSuccess) return code;
  }
  if (uid == 0) {
    if (!inBatch_) ++changes_;
    return kErrorSuccess;
  }
  const int32_t code = checkUsage(uid);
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
  if (rc != SQLITE_DONE) return fromSqlite(rc);
  if (sqlite3_changes(db_) > 0) {
    if (!inBatch_) ++changes_;
    return kErrorSuccess;
  }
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
  batchStartChanges_ = sqlite3_total_changes64(db_);
  return kErrorSuccess;
}

int32_t RegistryStore::endBatch(bool commit) {
  if (!inBatch_) return kErrorInvalidParameter;
  int32_t code = kErrorSuccess;
  if (commit) {
    Statement s(commit_);
    code = fromSqlite(s.step());
    if (code == kErrorSuccess && sqlite3_total_changes64(db_) != batchStartChanges_) ++changes_;
  }
  if (!commit || code != kErrorSuccess) {
    Statement s(rollback_);
    s.step();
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

namespace {

// path as an SQLite URI's file name: every byte but the plainest percent-encoded.
std::string uriFileName(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace

int32_t RegistryStore::checkStore(const std::string& path, std::string* reason) {
  const int fd = openRegularFile(path, O_RDONLY);
  if (fd < 0) {
    const int err = errno;
    say(reason, path + ": " + (err == ENXIO || err == EISDIR || err == ELOOP ? "not a regular file" : std::strerror(err)));
    return errorFromErrno(err);
  }
  struct stat st {};
  const bool marked = ::fstat(fd, &st) == 0 && st.st_size > 0 && isStoreOrEmpty(fd);
  ::close(fd);
  if (!marked) {
    say(reason, path + ": not a registry store (no database of ours)");
    return kErrorBadDb;
  }
  // immutable: no lock taken, no journal looked for or rolled back; the file is only read.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2((uriFileName(path) + "?immutable=1").c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  int32_t code = fromSqlite(rc);
  if (db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
  }
  int64_t application = 0, version = 0;
  if (code == kErrorSuccess && readInteger(db, "PRAGMA application_id", &application, &code) &&
      readInteger(db, "PRAGMA user_version", &version, &code)) {
    if (application != kApplicationId || (version != 1 && version != kSchemaVersion)) {
      say(reason, path + ": not a registry store of a known version");
      code = kErrorBadDb;
    } else if ((code = checkSchemaObjects(db, version)) != kErrorSuccess) {
      say(reason, path + ": holds objects that are not the store's");
    } else {
      sqlite3_stmt* s = nullptr;
      rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(s);
      const auto* answer = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : nullptr;
      if (!answer || std::strcmp(answer, "ok") != 0) {
        say(reason, path + ": damaged (" + (answer ? answer : sqlite3_errmsg(db)) + ")");
        code = kErrorBadDb;
      }
      sqlite3_finalize(s);
    }
  } else if (code != kErrorSuccess && reason && reason->empty()) {
    say(reason, path + ": cannot be read as a database (" + (db ? sqlite3_errmsg(db) : "out of memory") + ")");
    if (code == kErrorSuccess) code = kErrorBadDb;
  }
  sqlite3_close_v2(db);
  return code;
}

}  // namespace objstore::platform::posix
