// What the store's tests share: a store of the test's own opened directly, and plain SQL
// on its file, as another program (or an earlier version) would run it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/registry/RegistryStore.h"

namespace objstore::test {

// soleUser: as the service opens its store, the file kept locked by this connection.
inline std::shared_ptr<platform::posix::RegistryStore> openStore(const std::filesystem::path& path, int32_t* error,
                                                                 std::string* reason, bool soleUser = false) {
  *error = 0;
  reason->clear();
  return platform::posix::RegistryStore::openFile(path.string(), error, reason, soleUser);
}

inline void sql(const std::filesystem::path& file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

inline int64_t sqlInteger(const std::filesystem::path& file, const std::string& query) {
  sqlite3* db = nullptr;
  sqlite3_stmt* s = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    value = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

// The layout the first version made, with the keys given (SQL inserts after the root's).
inline void makeVersionOneStore(const std::filesystem::path& file, const std::string& rows) {
  sql(file,
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id),"
      "  name TEXT NOT NULL COLLATE NOCASE, path TEXT NOT NULL UNIQUE COLLATE NOCASE);"
      "CREATE UNIQUE INDEX keys_children ON keys(parent, name);"
      "CREATE TABLE vals(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      "  name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
      "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
      "INSERT INTO keys(id, parent, name, path) VALUES(1, NULL, '', '');" +
          rows + "PRAGMA application_id = 1329746503; PRAGMA user_version = 1;");
  std::filesystem::permissions(file, std::filesystem::perms(0600));
}

}  // namespace objstore::test
