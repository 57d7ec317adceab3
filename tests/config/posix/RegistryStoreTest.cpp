// What the POSIX registry store promises beyond the platform's behaviour: files for their
// owner alone whatever the umask, no file another user could write opened, no symbolic link
// followed, a file that is not a store of
// ours left untouched and answered with 1009, a read-only store read but not written,
// names that are data and never SQL.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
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

// Every user may write the store's files: none of them may be mapped into our processes,
// where another user's truncation would kill the process on its next access.
TEST_F(RegistryStoreTest, NoFileOfTheStoreIsMemoryMapped) {
  ASSERT_TRUE(settings().setDword("Logger", "All", 1, kLocal));
  uint32_t value = 0;
  ASSERT_TRUE(settings().getDword("Logger", "All", value, kLocal));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find(store.parent_path().string()), std::string::npos) << line;
}

TEST_F(RegistryStoreTest, WithoutTheVariableTheStoreLivesUnderTheAllUsersDirectory) {
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
  UmaskGuard strict(077);
  ASSERT_TRUE(settings().setDword("Logger", "All", 1, kLocal));
  const fs::path expected = env.allUsers() / "registry" / "objstore.db";
  EXPECT_TRUE(fs::is_regular_file(expected));
  EXPECT_EQ(modeOf(env.allUsers() / "registry"), 0700u);  // nobody else may plant names in it
  EXPECT_EQ(modeOf(expected), 0600u);
  EXPECT_EQ(modeOf(expected.string() + "-journal"), 0600u);
  EXPECT_FALSE(fs::exists(store));
}

// The store's directory replaced by a link to a directory of someone else's: not followed,
// nothing made there.
TEST_F(RegistryStoreTest, ALinkAtTheStoresDirectoryIsNotFollowed) {
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
  const fs::path elsewhere = env.root() / "private";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, env.allUsers() / "registry");
  EXPECT_FALSE(settings().setDword("Logger", "All", 1, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs::is_empty(elsewhere));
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
