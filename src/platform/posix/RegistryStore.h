// The POSIX registry store: the local-machine hive as one SQLite database that every
// process of every local user opens. Used by the registry calls of this backend and, for
// its all-or-nothing changes, by the store's administration tool; nothing else includes it.
//
// Layout: a table of keys (id, parent, name, full path) and a table of values (key, name,
// type, data). Names are compared without regard to ASCII case and kept as first written;
// a key is found by its full path in one index lookup. Every statement is prepared once
// with bound parameters. Writes are IMMEDIATE transactions and a busy timeout lets
// concurrent processes wait for each other; a rollback journal kept in place beside the
// store (made once with it) means a process killed in the middle of a write leaves every
// committed change and nothing else, and that no process maps a file of the store.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace objstore::platform::posix {

class RegistryStore {
 public:
  static constexpr int64_t kRootId = 1;

  // The store the environment names now: OBJSTORE_REGISTRY, else defaultPath(). One store
  // per path is open in the process; a changed variable opens the newly named file. Null,
  // with *error set to the system code, when the file cannot be opened as a store.
  static std::shared_ptr<RegistryStore> current(int32_t* error);
  // <all-users directory>/registry/objstore.db
  static std::string defaultPath();

  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }

  // Keys are named by id and by their full path (components joined by one backslash, no
  // leading or trailing one); the root's path is empty.
  int32_t openKey(int64_t baseId, const std::string& basePath, const char* relative, bool create, int64_t* id,
                  std::string* fullPath, bool* created);
  int32_t deleteKey(int64_t baseId, const std::string& basePath, const char* relative);
  int32_t queryValue(int64_t key, const char* name, uint32_t* type, std::vector<uint8_t>* data);
  int32_t setValue(int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
  int32_t deleteValue(int64_t key, const char* name);
  int32_t enumKey(int64_t key, uint32_t index, std::string* name);
  int32_t enumValue(int64_t key, uint32_t index, std::string* name);

  // All-or-nothing changes: between beginBatch() and endBatch() every call of the calling
  // thread runs inside one write transaction, which endBatch commits or rolls back. Other
  // threads of the process wait meanwhile.
  int32_t beginBatch();
  int32_t endBatch(bool commit);

 private:
  class Statement;
  class Transaction;

  explicit RegistryStore(std::string path);
  int32_t open();
  int32_t initialize();
  int32_t setJournalMode();
  int32_t prepare(sqlite3_stmt** statement, const char* sql);
  int32_t exec(const char* sql);
  int32_t keyExists(int64_t id);
  int32_t findKey(std::string_view path, int64_t* id);
  int32_t checkBase(int64_t baseId);
  int32_t enumName(sqlite3_stmt* statement, int64_t key, uint32_t index, std::string* name);

  std::string path_;
  sqlite3* db_ = nullptr;
  bool readOnly_ = false;
  bool inBatch_ = false;
  std::recursive_mutex lock_;
  sqlite3_stmt* findKey_ = nullptr;
  sqlite3_stmt* keyExists_ = nullptr;
  sqlite3_stmt* insertKey_ = nullptr;
  sqlite3_stmt* hasChildren_ = nullptr;
  sqlite3_stmt* deleteKey_ = nullptr;
  sqlite3_stmt* queryValue_ = nullptr;
  sqlite3_stmt* setValue_ = nullptr;
  sqlite3_stmt* deleteValue_ = nullptr;
  sqlite3_stmt* enumKey_ = nullptr;
  sqlite3_stmt* enumValue_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
};

// Splits a registry path into its components as the platform reads it: doubled and
// trailing backslashes are skipped, a leading backslash is refused (161).
int32_t splitRegistryPath(const char* path, std::vector<std::string_view>* components);

}  // namespace objstore::platform::posix
