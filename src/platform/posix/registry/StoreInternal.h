// What the store's own files share: SQLite's answers as system codes, bound text, the
// statement and transaction guards, and the platform's size limits on names and paths.
#pragma once

#include <sqlite3.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::platform::posix {

constexpr int32_t kStoreApplicationId = 0x4f425247;  // "OBRG": a store of ours
constexpr int32_t kStoreSchemaVersion = 3;

// The platform's registry limits, answered with its code for a bad parameter (87): a key
// name component of 255 characters, 512 levels of keys, a value name of 16,383 characters.
// Every key stores its full path, so that path is bounded too (the longest the platform's
// calls take, 32,767 characters): one call then adds at most 512 keys of at most that
// size, and the store grows linearly with what is written.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;
constexpr size_t kMaxKeyPathLength = 32767;
constexpr size_t kMaxValueNameLength = 16383;

// Names per chunk of a list's rank: a chunk is split past twice this and merged into the one
// before below a quarter, so that finding an index reads at most 2 * kRankChunk names.
constexpr int64_t kRankChunk = 128;

int32_t storeCode(int rc);
// The busy handler of every connection: tries every millisecond for 10 s.
int waitWhileBusy(void*, int count);
// Always text: an empty view binds '' (a null pointer would bind NULL).
inline bool bindText(sqlite3_stmt* s, int index, std::string_view text) {
  return sqlite3_bind_text(s, index, text.data() ? text.data() : "", static_cast<int>(text.size()), SQLITE_STATIC) ==
         SQLITE_OK;
}
inline void say(std::string* reason, const std::string& text) {
  if (reason) *reason = text;
}
// One integer answer of a fixed query; false with *code set on failure.
bool readInteger(sqlite3* db, const char* sql, int64_t* value, int32_t* code);
// 1009 unless every object of the schema is one of the store's at that version.
int32_t checkSchemaObjects(sqlite3* db, int64_t version);
// relative split into its components, and the full path of the key it names below basePath.
int32_t joinRegistryPath(const std::string& basePath, const char* relative, std::vector<std::string_view>* parts,
                         std::string* full);
// The predefined keys: the hive's root and these, root's alone from the store's first day.
bool isPredefinedKey(std::string_view path);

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
// committed.
class RegistryStore::Transaction {
 public:
  explicit Transaction(RegistryStore& store) : store_(store) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) {
      Statement rollback(store_.rollback_);
      rollback.step();
      store_.forgetRanks();
    }
  }
  // Inside a transaction already open (a batch, or the call that called this one) it adds
  // nothing: the outer one commits or rolls back all of it.
  int32_t begin() {
    if (store_.inBatch_ || !sqlite3_get_autocommit(store_.db_)) return kErrorSuccess;
    Statement begin(store_.begin_);
    int rc = begin.step();
    if (rc != SQLITE_DONE) return storeCode(rc);
    open_ = true;
    startChanges_ = sqlite3_total_changes64(store_.db_);
    return kErrorSuccess;
  }
  int32_t commit() {
    if (!open_) return kErrorSuccess;
    Statement commit(store_.commit_);
    int rc = commit.step();
    if (rc != SQLITE_DONE) return storeCode(rc);  // still open: the destructor rolls back
    open_ = false;
    if (sqlite3_total_changes64(store_.db_) != startChanges_) ++store_.changes_;
    return kErrorSuccess;
  }

 private:
  RegistryStore& store_;
  bool open_ = false;
  int64_t startChanges_ = 0;
};

}  // namespace objstore::platform::posix
