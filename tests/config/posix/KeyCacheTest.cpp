// The store's key lookups remembered by a process: a change made straight on the database
// by another program (as the sqlite3 shell would) is seen by the next open, in the store's
// own journal mode and after another program switched the file to a write-ahead log, where
// commits need not move the change counter.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "support/Trace.h"
#include "../ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/Registry.h"
#include "support/TestEnvironment.h"
#include "system/Exception.h"

namespace objstore {
namespace {

using platform::localMachineKey;

// Another program's connection to the store file.
class Foreign {
 public:
  explicit Foreign(const std::string& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
  }
  Foreign(const Foreign&) = delete;
  Foreign& operator=(const Foreign&) = delete;
  ~Foreign() { sqlite3_close(db_); }
  void run(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3* db_ = nullptr;
};

std::string readThroughFreshOpen(const std::string& path) { return test::dwordThroughFreshOpen(path, "v"); }

TEST(KeyCacheTest, AnotherProgramsChangesAreSeenByTheNextOpenInEitherJournalMode) {
  OBJSTORE_DIRECT_STORE_ONLY("another program writes the store file under the process that reads it; the service's "
                             "store is its alone");
  test::TestEnvironment env;
  const std::string parent = "Software\\Cache";
  const std::string path = parent + "\\Key";
  const std::string missing = "code " + std::to_string(platform::kErrorFileNotFound);
  {
    RegistryKey64 key(path, true, localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue("v", 1u);
  }
  Foreign foreign(env.registryStore().string());
  // The key row made again under a new id, with the value given.
  auto remake = [&](uint32_t value) {
    foreign.run("BEGIN; DELETE FROM vals WHERE key = (SELECT id FROM keys WHERE path = '" + path + "');"
                "DELETE FROM keys WHERE path = '" + path + "';"
                "INSERT INTO keys(parent, name, path) VALUES((SELECT id FROM keys WHERE path = '" + parent +
                "'), 'Key', '" + path + "');"
                "INSERT INTO vals(key, name, type, data) VALUES(last_insert_rowid(), 'v', 4, x'" +
                std::string(1, "0123456789abcdef"[value >> 4]) + "0123456789abcdef"[value & 15] + "000000'); COMMIT;");
  };
  for (const char* mode : {"PERSIST", "WAL"}) {
    OBJSTORE_TRACE(mode);
    foreign.run(std::string("PRAGMA journal_mode = ") + mode);
    for (uint32_t value = 2; value < 5; ++value) {
      // Twice, so that the process has remembered the key.
      ASSERT_NE(readThroughFreshOpen(path), missing);
      ASSERT_NE(readThroughFreshOpen(path), missing);
      remake(value);
      EXPECT_EQ(readThroughFreshOpen(path), std::to_string(value));
      foreign.run("DELETE FROM vals WHERE key = (SELECT id FROM keys WHERE path = '" + path + "')");
      foreign.run("DELETE FROM keys WHERE path = '" + path + "'");
      EXPECT_EQ(readThroughFreshOpen(path), missing);
      EXPECT_EQ(readThroughFreshOpen(path), missing);
      remake(value + 10);
      EXPECT_EQ(readThroughFreshOpen(path), std::to_string(value + 10));
    }
  }
}

}  // namespace
}  // namespace objstore
