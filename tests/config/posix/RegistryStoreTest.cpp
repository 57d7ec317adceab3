// What the POSIX registry store promises beyond the platform's behaviour: files for their
// owner alone whatever the umask, no file another user could write opened, no symbolic link
// followed, a file that is not a store of
// ours left untouched and answered with 1009, a read-only store read but not written,
// names that are data and never SQL.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Trace.h"
#include "../ConfigTestSupport.h"
#include "config/BasicSettings64.h"
#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/Environment.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "support/ChildRole.h"
#include "support/posix/FileModes.h"
#include "platform/posix/registry/RegistryStore.h"
#include "StoreTestSupport.h"

#include <functional>
#include <memory>

namespace objstore {
namespace {

namespace fs = std::filesystem;
using platform::localMachineKey;

constexpr int32_t kLocal = BasicSettings64::kLocal;

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using test::modeOf;
using test::UmaskGuard;

// The settings of a vendor "V" and family "abcd", straight on the store.
BasicSettings64 settings() { return BasicSettings64("Software\\V\\Kry\\", "abcd", localMachineKey()); }

// Writes Stress values into the store the environment names, in a process of its own (so
// that the test's own process has never opened that store): args = value count.
OBJSTORE_CHILD_ROLE(fillStore) {
  BasicSettings64 s = settings();
  const int count = std::stoi(args.at(0));
  for (int i = 0; i < count; ++i)
    if (!s.setDword("Fill", "v" + std::to_string(i), static_cast<uint32_t>(i), kLocal)) return 2;
  return 0;
}

// Opens a store that another user owns (root's, as nobody, when the test runs as root):
// neither read nor written, every call answers 5.
OBJSTORE_CHILD_ROLE(otherUsersStoreProbe) {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
  BasicSettings64 s = settings();
  uint32_t value = 0;
  if (s.getDword("Fill", "v3", value, kLocal)) return 11;
  if (platform::lastError() != platform::kErrorAccessDenied) return 12;
  if (s.setDword("Fill", "v3", 99, kLocal)) return 13;
  if (platform::lastError() != platform::kErrorAccessDenied) return 14;
  return 0;
}

int runChild(const std::string& role, const std::vector<std::string>& args = {}) {
  auto child = test::startChild(role, args);
  return child.running() ? child.wait() : -2;
}

class RegistryStoreTest : public ::testing::Test {
 protected:
  test::TestEnvironment env;
  fs::path store = env.registryStore();
};

TEST_F(RegistryStoreTest, TheStoreAndItsJournalAreTheOwnersAloneWhateverTheUmask) {
  UmaskGuard open(0);
  ASSERT_TRUE(settings().setDword("Logger", "All", 1, kLocal));
  EXPECT_EQ(modeOf(store), 0600u);
  // The rollback journal is made with the store and stays; no write-ahead log, no index.
  EXPECT_EQ(modeOf(store.string() + "-journal"), 0600u);
  EXPECT_FALSE(fs::exists(store.string() + "-wal"));
  EXPECT_FALSE(fs::exists(store.string() + "-shm"));
}

// Nothing of the store is mapped but its first page, for reading, where the change counter
// is read without a system call: a file only its owner may change, in a directory only the
// owner may write. No side file (journal, write-ahead log, index) is mapped at all.
TEST_F(RegistryStoreTest, OnlyTheStoresFirstPageIsMappedAndOnlyForReading) {
  ASSERT_TRUE(settings().setDword("Logger", "All", 1, kLocal));
  uint32_t value = 0;
  ASSERT_TRUE(settings().getDword("Logger", "All", value, kLocal));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(store.parent_path().string()) == std::string::npos) continue;
    unsigned long start = 0, end = 0, offset = 0;
    char permissions[5] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%lx-%lx %4s %lx", &start, &end, permissions, &offset), 4) << line;
    EXPECT_TRUE(line.size() > store.string().size() &&
                line.compare(line.size() - store.string().size(), std::string::npos, store.string()) == 0)
        << line;
    EXPECT_STREQ(permissions, "r--s") << line;
    EXPECT_EQ(offset, 0u) << line;
    EXPECT_EQ(end - start, 4096u) << line;
  }
}

// Without the variable the machine's store is the registry service's alone: a process asks
// the service (none listens here) and opens or makes no store of its own anywhere, not even
// through a link planted at the store's directory.
TEST_F(RegistryStoreTest, WithoutTheVariableNoProcessButTheServiceOpensTheStore) {
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
  const fs::path elsewhere = env.root() / "private";
  fs::create_directories(elsewhere);
  fs::create_directories(env.allUsers());
  fs::create_symlink(elsewhere, env.allUsers() / "registry");
  EXPECT_FALSE(settings().setDword("Logger", "All", 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorServiceNotActive);
  uint32_t value = 0;
  EXPECT_FALSE(settings().getDword("Logger", "All", value, kLocal));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(store));
}

TEST_F(RegistryStoreTest, ChangingTheVariableChangesTheStore) {
  ASSERT_TRUE(settings().setDword("S", "here", 1, kLocal));
  const fs::path other = env.root() / "other.db";
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", other.c_str());
  uint32_t value = 0;
  EXPECT_FALSE(settings().getDword("S", "here", value, kLocal));
  EXPECT_TRUE(fs::exists(other));
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", store.c_str());
  EXPECT_TRUE(settings().getDword("S", "here", value, kLocal));
}

TEST_F(RegistryStoreTest, ASymbolicLinkAtTheStorePathIsNotFollowed) {
  const fs::path target = env.root() / "target.db";
  const fs::path dangling = env.root() / "nowhere.db";
  for (const fs::path& to : {target, dangling}) {
    OBJSTORE_TRACE(to);
    fs::remove(store);
    if (to == target) test::writeFile(target, "precious");
    fs::create_symlink(to, store);
    EXPECT_FALSE(settings().setDword("Logger", "All", 1, kLocal));
    EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
    uint32_t value = 0;
    EXPECT_FALSE(settings().getDword("Logger", "All", value, kLocal));
    EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
  }
  EXPECT_EQ(contentOf(target), "precious");
  EXPECT_FALSE(fs::exists(dangling));
  EXPECT_FALSE(fs::exists(target.string() + "-wal"));
}

TEST_F(RegistryStoreTest, AFileThatIsNoStoreOfOursIsAnsweredWith1009AndLeftAlone) {
  // Not a database at all; and another program's database.
  const std::string text(4096, 'x');
  test::writeFile(store, text);
  uint32_t value = 0;
  EXPECT_FALSE(settings().setDword("Logger", "All", 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorBadDb);
  EXPECT_FALSE(settings().getDwordOrDefault("Logger", "All", value, 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorBadDb);
  EXPECT_EQ(contentOf(store), text);

  const fs::path foreign = env.root() / "foreign.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine(x); INSERT INTO mine VALUES(42);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const std::string before = contentOf(foreign);
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", foreign.c_str());
  EXPECT_FALSE(settings().setDword("Logger", "All", 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorBadDb);
  EXPECT_EQ(contentOf(foreign), before);
}

TEST_F(RegistryStoreTest, ADamagedStoreIsAnsweredWith1009AndNotOverwritten) {
  ASSERT_EQ(runChild("fillStore", {"2000"}), 0);
  ASSERT_FALSE(fs::exists(store.string() + "-wal"));  // folded back at the child's exit
  std::string bytes = contentOf(store);
  ASSERT_GT(bytes.size(), 3 * 4096u);
  // Keep the header page, scramble everything after it.
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
  test::writeFile(store, bytes);

  BasicSettings64 s = settings();
  uint32_t value = 0;
  bool anyFailed = false;
  for (int i = 0; i < 2000; i += 97) {
    if (!s.getDword("Fill", "v" + std::to_string(i), value, kLocal)) {
      anyFailed = true;
      EXPECT_EQ(platform::lastError(), platform::kErrorBadDb);
    }
  }
  EXPECT_TRUE(anyFailed);
  EXPECT_FALSE(s.setDword("Fill", "new", 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorBadDb);
  EXPECT_EQ(contentOf(store), bytes);
}

TEST_F(RegistryStoreTest, AStoreOfAnotherUserIsNeitherReadNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the store's user must differ from the caller's";
  ASSERT_EQ(runChild("fillStore", {"5"}), 0);
  fs::permissions(store, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(store.parent_path(), fs::perms(0755));
  fs::permissions(env.root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string before = contentOf(store);
  EXPECT_EQ(runChild("otherUsersStoreProbe"), 0);
  EXPECT_EQ(contentOf(store), before);
}

// Names with quotes and SQL in them are names: bound as parameters, stored as given.
TEST_F(RegistryStoreTest, NamesAreDataNeverStatements) {
  BasicSettings64 s = settings();
  const std::string hostileKey = "k'\"; DELETE FROM keys; --";
  const std::string hostileValue = "v'); DROP TABLE vals; --";
  ASSERT_TRUE(s.setDword("Plain", "kept", 5, kLocal));
  ASSERT_TRUE(s.setString(hostileKey, hostileValue, "text'--", kLocal));
  std::string text;
  EXPECT_TRUE(s.getString(hostileKey, hostileValue, text, kLocal));
  EXPECT_EQ(text, "text'--");
  uint32_t value = 0;
  EXPECT_TRUE(s.getDword("Plain", "kept", value, kLocal));
  EXPECT_EQ(value, 5u);
  std::list<std::string> names;
  ASSERT_TRUE(s.listValueNames(hostileKey, names, kLocal));
  EXPECT_EQ(names, std::list<std::string>{hostileValue});
}

TEST_F(RegistryStoreTest, PathsAreReadAsThePlatformReadsThem) {
  BasicSettings64 s = settings();
  ASSERT_TRUE(s.setDword("A\\\\B\\", "v", 1, kLocal));  // doubled and trailing backslashes
  uint32_t value = 0;
  EXPECT_TRUE(s.getDword("a\\b", "V", value, kLocal));
  platform::RegistryHandle key = nullptr;
  EXPECT_EQ(platform::regOpenKey(localMachineKey(), "\\Software\\V", platform::kKeyRead, &key),
            platform::kErrorBadPathname);
  EXPECT_EQ(platform::regCreateKey(localMachineKey(), ("Software\\V\\" + std::string(256, 'n')).c_str(),
                                   platform::kKeyAllAccess, nullptr, &key),
            platform::kErrorInvalidParameter);
}

}  // namespace
}  // namespace objstore

namespace objstore {
namespace {

using platform::posix::RegistryStore;

using test::openStore;
using test::sql;
using test::sqlInteger;

// Whatever of the store another user could change, or reach through a second name, is
// refused with 5 and named, before SQLite reads anything of it.
TEST_F(RegistryStoreTest, AStoreFileJournalOrDirectoryNotThisUsersAloneIsRefusedAndNamed) {
  const fs::path dir = store.parent_path();
  const std::string journal = store.string() + "-journal";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void()> spoil;
    std::string named;
    const char* says;
    bool needsRoot;
  } cases[] = {
      {"the store writable by its group", [&] { fs::permissions(store, fs::perms(0660)); }, store.string(), "writable", false},
      {"the store writable by everyone", [&] { fs::permissions(store, fs::perms(0606)); }, store.string(), "writable", false},
      {"the journal writable by everyone", [&] { fs::permissions(journal, fs::perms(0666)); }, journal, "writable", false},
      {"the directory writable by everyone", [&] { fs::permissions(dir, fs::perms(01777)); }, dir.string(), "writable", false},
      {"a second name of the store", [&] { fs::create_hard_link(store, env.root() / "elsewhere.db"); }, store.string(), "names", false},
      {"a second name of the journal", [&] { fs::create_hard_link(journal, env.root() / "elsewhere-journal"); }, journal, "names", false},
      {"a FIFO at the journal", [&] { fs::remove(journal); ::mkfifo(journal.c_str(), 0600); }, journal, "regular", false},
      {"the store another user's", [&] { EXPECT_EQ(::chown(store.c_str(), 65534, 65534), 0); }, store.string(), "owned by uid 65534", true},
      {"the journal another user's", [&] { EXPECT_EQ(::chown(journal.c_str(), 65534, 65534), 0); }, journal, "owned by uid 65534", true},
      {"the directory another user's", [&] { EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0); }, dir.string(), "owned by uid 65534", true},
  };
  int32_t error = 0;
  std::string reason;
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.what);
    if (c.needsRoot && !root) continue;
    fs::remove_all(dir);
    fs::remove(env.root() / "elsewhere.db");
    fs::remove(env.root() / "elsewhere-journal");
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700));
    {
      auto made = openStore(store, &error, &reason);
      ASSERT_TRUE(made) << reason;
      int64_t id = 0;
      std::string full;
      ASSERT_EQ(made->openKey(RegistryStore::kRootId, "", "Software\\Kept", true, &id, &full, nullptr), 0);
    }
    c.spoil();
    const std::string before = contentOf(store);
    EXPECT_FALSE(openStore(store, &error, &reason));
    EXPECT_EQ(error, platform::kErrorAccessDenied);
    EXPECT_EQ(reason.rfind(c.named + ": ", 0), 0u) << reason;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    EXPECT_EQ(contentOf(store), before);
  }
}

// A store as the previous version made it: its keys become everyone's (the file was),
// the root stays root's; its data reads as before and counts as root's.
// A store of the first layout is brought to this one by its first writer: its keys were
// every user's (the file was), the predefined ones go back to root.
TEST_F(RegistryStoreTest, AStoreOfVersionOneIsMigratedByItsFirstWriter) {
  test::makeVersionOneStore(store,
                            "INSERT INTO keys(parent, name, path) VALUES(1, 'Software', 'Software');"
                            "INSERT INTO keys(parent, name, path) VALUES(2, 'Old', 'Software\\Old');"
                            "INSERT INTO vals VALUES(3, 'v', 4, x'07000000');");
  ::chmod(store.c_str(), 0600);
  std::string reason;
  EXPECT_EQ(RegistryStore::checkStore(store.string(), &reason), 0) << reason;
  int32_t error = 0;
  {
    auto s = openStore(store, &error, &reason);
    ASSERT_TRUE(s) << reason;
    int64_t id = 0;
    std::string full;
    bool writable = false;
    ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "software\\old", false, &id, &full, nullptr,
                         platform::posix::StoreCaller{1234, false}, &writable),
              0);
    EXPECT_TRUE(writable);
    uint32_t type = 0;
    std::vector<uint8_t> data;
    ASSERT_EQ(s->queryValue(id, "V", &type, &data), 0);
    EXPECT_EQ(data, (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(s->openKey(RegistryStore::kRootId, "", "", false, &id, &full, nullptr,
                         platform::posix::StoreCaller{1234, false}, &writable),
              0);
    EXPECT_FALSE(writable);  // the hive's root is root's alone
  }
  EXPECT_EQ(sqlInteger(store, "PRAGMA user_version"), 3);
  EXPECT_EQ(sqlInteger(store, "SELECT count(*) FROM keys WHERE everyone = 1"), 1);  // Software\Old
  EXPECT_EQ(sqlInteger(store, "SELECT keys FROM usage WHERE uid = 0"), 2);
  EXPECT_EQ(sqlInteger(store, "SELECT vals FROM usage WHERE uid = 0"), 1);
  // Names and full paths of the keys, the value's name and data, and each row.
  EXPECT_EQ(sqlInteger(store, "SELECT bytes FROM usage WHERE uid = 0"), (8 + 8 + 64) + (3 + 12 + 64) + (1 + 4 + 64));
  EXPECT_EQ(RegistryStore::checkStore(store.string(), &reason), 0) << reason;
  EXPECT_TRUE(openStore(store, &error, &reason)) << reason;
}

// A file with our application id whose tables are views over an endless query: refused at
// once, never queried (a check and an open both end).
TEST_F(RegistryStoreTest, AStoreWhoseSchemaIsNotOursIsRefusedWithoutRunningIt) {
  sql(store,
      "CREATE VIEW keys(id, parent, name, path) AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
      "  SELECT i, i, 'x', 'x' FROM n;"
      "CREATE TABLE vals(key, name, type, data);"
      "PRAGMA application_id = 1329746503; PRAGMA user_version = 2;");
  ::chmod(store.c_str(), 0600);
  std::string reason;
  EXPECT_EQ(RegistryStore::checkStore(store.string(), &reason), platform::kErrorBadDb);
  EXPECT_NE(reason.find(store.string()), std::string::npos) << reason;
  int32_t error = 0;
  EXPECT_FALSE(openStore(store, &error, &reason));
  EXPECT_EQ(error, platform::kErrorBadDb);
}

TEST_F(RegistryStoreTest, ABatchIsAppliedWholeOrNotAtAll) {
  using platform::posix::protocol::BatchKind;
  using platform::posix::protocol::BatchOperation;
  int32_t error = 0;
  std::string reason;
  auto s = openStore(store, &error, &reason);
  ASSERT_TRUE(s) << reason;
  auto op = [](BatchKind kind, const std::string& path, const std::string& name = "") {
    BatchOperation o;
    o.kind = kind;
    o.path = path;
    o.name = name;
    o.data = {1};
    return o;
  };
  uint32_t failed = 99;
  EXPECT_EQ(s->applyBatch({op(BatchKind::CreateKey, "Software\\A"), op(BatchKind::SetValue, "Software\\A", "v"),
                           op(BatchKind::SetValue, "Software\\Missing", "v")},
                          0, &failed),
            platform::kErrorFileNotFound);
  EXPECT_EQ(failed, 2u);
  int64_t id = 0;
  std::string full;
  EXPECT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\A", false, &id, &full, nullptr), 2);
  const uint64_t changes = s->changeCount();
  EXPECT_EQ(s->applyBatch({op(BatchKind::DeleteTree, "Software\\Missing")}, 0, &failed), 0);
  EXPECT_EQ(s->changeCount(), changes);  // nothing changed
  EXPECT_EQ(s->applyBatch({op(BatchKind::CreateKey, "Software\\A\\B\\C"), op(BatchKind::SetValue, "Software\\A\\B", "v"),
                           op(BatchKind::DeleteValue, "Software\\A\\B", "v"), op(BatchKind::DeleteTree, "Software\\A")},
                          0, &failed),
            0);
  EXPECT_GT(s->changeCount(), changes);
  EXPECT_EQ(s->openKey(RegistryStore::kRootId, "", "Software", false, &id, &full, nullptr), 0);
  EXPECT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\A", false, &id, &full, nullptr), 2);
  // The hive's root is not deleted by a batch either.
  EXPECT_EQ(s->applyBatch({op(BatchKind::DeleteTree, "")}, 0, &failed), platform::kErrorAccessDenied);
}

}  // namespace
}  // namespace objstore
