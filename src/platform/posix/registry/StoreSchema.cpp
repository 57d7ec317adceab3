// POSIX backend: the registry store's layout, how a store of an earlier layout is brought
// to this one, and the pragmas every connection sets.
#include <cstring>
#include <string>

#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

int32_t storeCode(int rc) {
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


// Reads one integer answer of a fixed query; false with *code set on failure.
bool readInteger(sqlite3* db, const char* sql, int64_t* value, int32_t* code) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) *value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  if (rc != SQLITE_ROW) {
    *code = storeCode(rc);
    if (*code == kErrorSuccess) *code = kErrorBadDb;
    return false;
  }
  return true;
}

namespace {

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
static_assert(kStoreApplicationId == 1329746503);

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

// Version 3: the values of a deleted key are purged in bounded slices after it (the purge
// table names those keys), so vals no longer cascades from keys, and every statement that
// reads a value asks for its key too; the rank of names in every list of sub-keys or values
// (ranks: chunks of consecutive names, the first of each and how many follow from it, and
// in the first chunk of each list a generation that every added or removed name moves);
// each key and value charged its row (64 bytes) and counted. Existing lists start as one
// chunk each, split afterwards (RegistryStore::splitOversizeChunks), and what each uid holds
// is counted afresh.
constexpr const char* kMigrationToVersion3 =
    "CREATE TABLE vals3("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  owner INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO vals3(key, name, type, data, owner)"
    "  SELECT key, name, type, data, owner FROM vals WHERE key IN (SELECT id FROM keys);"
    "DROP TABLE vals;"
    "ALTER TABLE vals3 RENAME TO vals;"
    "DROP TRIGGER keys_added;"
    "DROP TRIGGER keys_removed;"
    "ALTER TABLE usage ADD COLUMN vals INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE ranks("
    "  list INTEGER NOT NULL,"
    "  lo TEXT NOT NULL COLLATE NOCASE,"
    "  n INTEGER NOT NULL,"
    "  gen INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY(list, lo)) WITHOUT ROWID;"
    "CREATE TABLE purge(key INTEGER PRIMARY KEY);"
    "INSERT INTO ranks(list, lo, n) SELECT parent * 2, '', count(*) FROM keys WHERE parent IS NOT NULL GROUP BY parent;"
    "INSERT INTO ranks(list, lo, n) SELECT key * 2 + 1, '', count(*) FROM vals GROUP BY key;"
    "CREATE TRIGGER keys_added AFTER INSERT ON keys BEGIN"
    "  INSERT INTO usage(uid, keys, vals, bytes)"
    "  VALUES(NEW.owner, 1, 0, length(CAST(NEW.name AS BLOB)) + length(CAST(NEW.path AS BLOB)) + 64)"
    "  ON CONFLICT(uid) DO UPDATE SET keys = keys + 1, bytes = bytes + excluded.bytes;"
    "  INSERT INTO ranks(list, lo, n) VALUES(NEW.parent * 2, '', 0) ON CONFLICT(list, lo) DO NOTHING;"
    "  UPDATE ranks SET gen = gen + 1 WHERE list = NEW.parent * 2 AND lo = '';"
    "  UPDATE ranks SET n = n + 1 WHERE list = NEW.parent * 2 AND lo ="
    "    (SELECT lo FROM ranks WHERE list = NEW.parent * 2 AND lo <= NEW.name ORDER BY lo DESC LIMIT 1);"
    " END;"
    "CREATE TRIGGER keys_removed AFTER DELETE ON keys BEGIN"
    "  UPDATE usage SET keys = keys - 1,"
    "    bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(CAST(OLD.path AS BLOB)) - 64 WHERE uid = OLD.owner;"
    "  UPDATE ranks SET gen = gen + 1 WHERE list = OLD.parent * 2 AND lo = '';"
    "  UPDATE ranks SET n = n - 1 WHERE list = OLD.parent * 2 AND lo ="
    "    (SELECT lo FROM ranks WHERE list = OLD.parent * 2 AND lo <= OLD.name ORDER BY lo DESC LIMIT 1);"
    "  DELETE FROM ranks WHERE list IN (OLD.id * 2, OLD.id * 2 + 1);"
    "  INSERT INTO purge(key) SELECT OLD.id WHERE EXISTS (SELECT 1 FROM vals WHERE key = OLD.id);"
    " END;"
    "CREATE TRIGGER keys_owner AFTER UPDATE OF owner ON keys WHEN OLD.owner != NEW.owner BEGIN"
    "  UPDATE usage SET keys = keys - 1,"
    "    bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(CAST(OLD.path AS BLOB)) - 64 WHERE uid = OLD.owner;"
    "  INSERT INTO usage(uid, keys, vals, bytes)"
    "  VALUES(NEW.owner, 1, 0, length(CAST(NEW.name AS BLOB)) + length(CAST(NEW.path AS BLOB)) + 64)"
    "  ON CONFLICT(uid) DO UPDATE SET keys = keys + 1, bytes = bytes + excluded.bytes;"
    " END;"
    "CREATE TRIGGER vals_added AFTER INSERT ON vals BEGIN"
    "  INSERT INTO usage(uid, keys, vals, bytes)"
    "  VALUES(NEW.owner, 0, 1, length(CAST(NEW.name AS BLOB)) + length(NEW.data) + 64)"
    "  ON CONFLICT(uid) DO UPDATE SET vals = vals + 1, bytes = bytes + excluded.bytes;"
    "  INSERT INTO ranks(list, lo, n) VALUES(NEW.key * 2 + 1, '', 0) ON CONFLICT(list, lo) DO NOTHING;"
    "  UPDATE ranks SET gen = gen + 1 WHERE list = NEW.key * 2 + 1 AND lo = '';"
    "  UPDATE ranks SET n = n + 1 WHERE list = NEW.key * 2 + 1 AND lo ="
    "    (SELECT lo FROM ranks WHERE list = NEW.key * 2 + 1 AND lo <= NEW.name ORDER BY lo DESC LIMIT 1);"
    " END;"
    "CREATE TRIGGER vals_removed AFTER DELETE ON vals BEGIN"
    "  UPDATE usage SET vals = vals - 1,"
    "    bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(OLD.data) - 64 WHERE uid = OLD.owner;"
    "  UPDATE ranks SET gen = gen + 1 WHERE list = OLD.key * 2 + 1 AND lo = '';"
    "  UPDATE ranks SET n = n - 1 WHERE list = OLD.key * 2 + 1 AND lo ="
    "    (SELECT lo FROM ranks WHERE list = OLD.key * 2 + 1 AND lo <= OLD.name ORDER BY lo DESC LIMIT 1);"
    " END;"
    "CREATE TRIGGER vals_changed AFTER UPDATE ON vals BEGIN"
    "  UPDATE usage SET vals = vals - 1,"
    "    bytes = bytes - length(CAST(OLD.name AS BLOB)) - length(OLD.data) - 64 WHERE uid = OLD.owner;"
    "  INSERT INTO usage(uid, keys, vals, bytes)"
    "  VALUES(NEW.owner, 0, 1, length(CAST(NEW.name AS BLOB)) + length(NEW.data) + 64)"
    "  ON CONFLICT(uid) DO UPDATE SET vals = vals + 1, bytes = bytes + excluded.bytes;"
    " END;"
    "DELETE FROM usage;"
    "INSERT INTO usage(uid, keys, vals, bytes)"
    "  SELECT owner, sum(k), sum(v), sum(b) FROM ("
    "    SELECT owner, 1 AS k, 0 AS v, length(CAST(name AS BLOB)) + length(CAST(path AS BLOB)) + 64 AS b"
    "      FROM keys WHERE id != 1"
    "    UNION ALL SELECT owner, 0, 1, length(CAST(name AS BLOB)) + length(data) + 64 FROM vals)"
    "  GROUP BY owner;"
    "PRAGMA user_version = 3;";
static_assert(StoreLimits::kRowBytes == 64, "the triggers charge 64 bytes a row");

// A new store's predefined keys below the hive's root (a store of an earlier layout has
// them mended at open, RegistryStore::mendPredefined).
constexpr const char* kPredefinedKeys =
    "INSERT INTO keys(parent, name, path, owner, everyone) VALUES(1, 'Software', 'Software', 0, 0);";

// The schema objects a store of each version holds: anything else (a view in place of a
// table, a trigger of someone else's) and it is not ours.
bool expectedObject(const std::string& type, const std::string& name, int64_t version) {
  struct Object {
    const char* type;
    const char* name;
    int64_t since;
    int64_t until;
  };
  static const Object kObjects[] = {
      {"table", "keys", 1, 3},           {"index", "sqlite_autoindex_keys_1", 1, 3},
      {"table", "sqlite_sequence", 1, 3}, {"index", "keys_children", 1, 3},
      {"table", "vals", 1, 3},           {"table", "usage", 2, 3},
      {"trigger", "keys_added", 2, 3},   {"trigger", "keys_removed", 2, 3},
      {"trigger", "vals_added", 2, 3},   {"trigger", "vals_removed", 2, 3},
      {"trigger", "vals_changed", 2, 3}, {"trigger", "keys_owner", 3, 3},
      {"table", "ranks", 3, 3},          {"table", "purge", 3, 3},
  };
  for (const Object& o : kObjects)
    if (version >= o.since && version <= o.until && type == o.type && name == o.name) return true;
  return false;
}

}  // namespace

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
  if (rc != SQLITE_DONE && code == kErrorSuccess) code = storeCode(rc) == kErrorSuccess ? kErrorBadDb : storeCode(rc);
  sqlite3_finalize(s);
  return code;
}

// Recognises a store of ours, or makes one of an empty file; a store of an earlier version
// is brought to this one by its first writer. A store of an earlier version that nobody
// here may write is refused with 5 (its layout is not the one this version reads). Anything
// else (not a database, damaged, another program's database, a newer layout) is refused
// with 1009 and left exactly as it is.
int32_t RegistryStore::initialize() {
  int32_t code = kErrorSuccess;
  int64_t application = 0, version = 0, objects = 0;
  if (!readInteger(db_, "PRAGMA application_id", &application, &code)) return code;
  if (application == kStoreApplicationId) {
    if (!readInteger(db_, "PRAGMA user_version", &version, &code)) return code;
    if (version < 1 || version > kStoreSchemaVersion) return kErrorBadDb;
    code = checkSchemaObjects(db_, version);
    if (code != kErrorSuccess) return code;
    code = setJournalMode();
    if (code != kErrorSuccess) return code;
    if (version < kStoreSchemaVersion) {
      if (readOnly_) return kErrorAccessDenied;
      code = migrate();
      if (code != kErrorSuccess) return code;
    }
  } else {
    if (!readInteger(db_, "SELECT count(*) FROM sqlite_master", &objects, &code)) return code;
    if (application != 0 || objects != 0) return kErrorBadDb;
    if (readOnly_) return kErrorAccessDenied;  // an empty store that nobody may fill
    // Before the first write, so that the new store keeps its journal from the start, and
    // before the first table, so that freed pages can be given back one slice at a time.
    code = setJournalMode();
    if (code == kErrorSuccess) code = exec("PRAGMA auto_vacuum = INCREMENTAL");
    if (code != kErrorSuccess) return code;
    code = exec("BEGIN IMMEDIATE");
    if (code != kErrorSuccess) return code;
    // Another process may have made it while this one waited for the write lock.
    if (!readInteger(db_, "PRAGMA application_id", &application, &code)) {
      exec("ROLLBACK");
      return code;
    }
    if (application == 0) {
      // Every store of a version has the same schema whichever way it came to be: a new one
      // is made as version 1 and brought forward at once.
      code = exec(kLayoutVersion1);
      if (code == kErrorSuccess) code = exec(kMigrationToVersion2);
      if (code == kErrorSuccess) code = exec(kMigrationToVersion3);
      if (code == kErrorSuccess) code = exec(kPredefinedKeys);
      if (code != kErrorSuccess) {
        exec("ROLLBACK");
        return code;
      }
    } else if (application != kStoreApplicationId) {
      exec("ROLLBACK");
      return kErrorBadDb;
    }
    code = exec("COMMIT");
    if (code != kErrorSuccess) {
      exec("ROLLBACK");
      return code;
    }
  }
  // Per connection. Sorting and vacuuming use memory, never a file.
  code = exec("PRAGMA temp_store = MEMORY");
  if (code == kErrorSuccess) code = exec("PRAGMA foreign_keys = ON");
  return code;
}

// An earlier version to this one in one transaction; another process may have done it
// meanwhile.
int32_t RegistryStore::migrate() {
  int32_t code = exec("BEGIN IMMEDIATE");
  if (code != kErrorSuccess) return code;
  int64_t version = 0;
  if (!readInteger(db_, "PRAGMA user_version", &version, &code)) {
    exec("ROLLBACK");
    return code;
  }
  const int64_t from = version;
  if (version < 1 || version > kStoreSchemaVersion) code = kErrorBadDb;
  if (code == kErrorSuccess && version == 1) code = exec(kMigrationToVersion2);
  if (code == kErrorSuccess && version <= 2) code = exec(kMigrationToVersion3);
  if (code == kErrorSuccess) code = checkSchemaObjects(db_, kStoreSchemaVersion);
  if (code == kErrorSuccess) code = exec("COMMIT");
  if (code != kErrorSuccess) {
    exec("ROLLBACK");
    return code;
  }
  if (from != kStoreSchemaVersion) {
    migrated_ = true;
    notes_.push_back(path_ + ": layout of version " + std::to_string(from) + " brought to version " +
                     std::to_string(kStoreSchemaVersion));
  }
  return kErrorSuccess;
}

// Shared by several processes (a private store), the store keeps a rollback journal: a
// write-ahead log would need its shared-memory index mapped by every process, and a
// journal needs file locks only. The sole user (the service, its connection locked
// exclusively from the first read) keeps a write-ahead log instead, its index in its own
// memory and no file of the store mapped: a commit appends its pages to the log and flushes
// the log once, where a journal takes four flushes of journal and store. synchronous is FULL in
// both: a commit has reached the disk, as far as fdatasync promises, before it is answered,
// and a process killed at any point leaves every committed change and nothing else (a log
// is read back at the next open). Nothing of the store is memory-mapped (mmap_size 0,
// whatever SQLite's default). A store left in the other mode is switched by the first
// writer that has it to itself.
int32_t RegistryStore::setJournalMode() {
  int32_t code = exec("PRAGMA mmap_size = 0");
  if (code != kErrorSuccess || readOnly_) return code;
  code = exec(soleUser_ ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = PERSIST");
  if (code == kErrorBusy) code = kErrorSuccess;  // another process still has the old log open
  if (code == kErrorSuccess) code = exec("PRAGMA synchronous = FULL");
  // The log is written again from its start after each checkpoint (every 256 pages at
  // most), and kept at its length: a commit then overwrites blocks the file has, and a
  // flush of those costs half one that must also record the file's new size.
  if (code == kErrorSuccess)
    code = exec(soleUser_ ? "PRAGMA journal_size_limit = 8388608" : "PRAGMA journal_size_limit = 1048576");
  return code;
}

// A store made before freed pages were given back keeps them until it is rebuilt once
// (VACUUM): done at open while the file is small enough for that to be quick, else noted.
int32_t RegistryStore::enableIncrementalVacuum() {
  int32_t code = kErrorSuccess;
  int64_t mode = 0, pages = 0, pageSize = 0;
  if (!readInteger(db_, "PRAGMA auto_vacuum", &mode, &code)) return code;
  incrementalVacuum_ = mode == 2;
  if (incrementalVacuum_ || readOnly_) return kErrorSuccess;
  if (!readInteger(db_, "PRAGMA page_count", &pages, &code) || !readInteger(db_, "PRAGMA page_size", &pageSize, &code))
    return code;
  constexpr int64_t kQuickVacuumBytes = 8 << 20;
  if (pages * pageSize > kQuickVacuumBytes) {
    notes_.push_back(path_ + ": " + std::to_string(pages * pageSize >> 20) +
                     " MiB, made before deleted data's space was given back: too large to rebuild at open, "
                     "it keeps the free pages it has");
    return kErrorSuccess;
  }
  // Needs the store to itself: while another process uses it, the next open tries again
  // rather than this one waiting long.
  code = exec("PRAGMA auto_vacuum = INCREMENTAL");
  sqlite3_busy_timeout(db_, 100);
  if (code == kErrorSuccess) code = exec("VACUUM");
  sqlite3_busy_handler(db_, &waitWhileBusy, nullptr);
  if (code == kErrorBusy) return kErrorSuccess;
  if (code != kErrorSuccess) return code;
  incrementalVacuum_ = true;
  notes_.push_back(path_ + ": rebuilt once so that deleted data's space is given back from now on");
  return kErrorSuccess;
}

}  // namespace objstore::platform::posix
