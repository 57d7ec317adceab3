// Key security on the POSIX store as the platform's registry has it: the predefined keys
// (the hive's root and Software) are root's from the store's first day, the everyone flag
// of a create call reaches only the keys it makes, and a tree goes only when the caller may
// delete every key in it. A store made by an earlier version is mended when opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ConfigTestSupport.h"
#include "StoreTestSupport.h"
#include "platform/ErrorCodes.h"
#include "support/Trace.h"

namespace objstore {
namespace {

using platform::posix::KeySecurity;
using platform::posix::RegistryStore;
using platform::posix::StoreCaller;
using platform::posix::protocol::BatchKind;
using platform::posix::protocol::BatchOperation;

constexpr uint32_t kUser = 1000;
constexpr uint32_t kOther = 2000;

class StoreSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = test::openStore(file, &error, &reason);
    ASSERT_TRUE(s) << reason;
  }
  int32_t create(const std::string& path, StoreCaller caller) {
    int64_t id = 0;
    std::string full;
    return s->openKey(RegistryStore::kRootId, "", path.c_str(), true, &id, &full, nullptr, caller);
  }
  // The key's security; owner 99999 when it does not exist.
  KeySecurity security(const std::string& path) {
    int64_t id = 0;
    std::string full;
    KeySecurity k{99999, false};
    if (s->openKey(RegistryStore::kRootId, "", path.c_str(), false, &id, &full, nullptr) == 0)
      s->keyInfo(id, nullptr, &k);
    return k;
  }
  bool exists(const std::string& path) { return security(path).owner != 99999; }
  int32_t deleteTree(const std::string& path, uint32_t uid) {
    BatchOperation op;
    op.kind = BatchKind::DeleteTree;
    op.path = path;
    uint32_t failed = 0;
    return s->applyBatch({op}, uid, &failed);
  }

  test::TestEnvironment env;
  std::filesystem::path file = env.root() / "security.db";
  int32_t error = 0;
  std::string reason;
  std::shared_ptr<RegistryStore> s;
};

TEST_F(StoreSecurityTest, ANewStoreHasThePredefinedKeysRootsAloneAndNoneOfThemGoes) {
  for (const char* path : {"", "Software"}) {
    OBJSTORE_TRACE(path);
    const KeySecurity k = security(path);
    EXPECT_EQ(k.owner, 0u);
    EXPECT_FALSE(k.everyone);
  }
  EXPECT_TRUE(s->openNotes().empty());
  // Nobody makes a key of their own in Software but root; nobody deletes it, root neither.
  EXPECT_EQ(create("Software\\Mine", StoreCaller{kUser, true}), platform::kErrorAccessDenied);
  ASSERT_EQ(create("Software\\Acme\\Kry", StoreCaller{0, true}), 0);
  struct Deletion {
    const char* path;
    uint32_t uid;
    bool tree;
  };
  for (const Deletion& d :
       std::vector<Deletion>{{"Software", kUser, true}, {"software", 0, true}, {"Software", 0, false}, {"", 0, true}}) {
    OBJSTORE_TRACE(std::string(d.path) + " by " + std::to_string(d.uid) + (d.tree ? " (tree)" : ""));
    EXPECT_EQ(d.tree ? deleteTree(d.path, d.uid) : s->deleteKey(RegistryStore::kRootId, "", d.path, d.uid),
              platform::kErrorAccessDenied);
  }
  EXPECT_TRUE(exists("Software\\Acme\\Kry"));
}

// Root's create call with the flag, below a key of root's: the keys it makes are everyone's,
// the ones it found are left as they are; keys made later below an everyone key inherit it,
// below root's own they do not. The same through a batch.
TEST_F(StoreSecurityTest, TheEveryoneFlagReachesOnlyTheKeysACreateCallMakes) {
  ASSERT_EQ(create("Software\\Acme", StoreCaller{0, false}), 0);
  for (bool batch : {false, true}) {
    OBJSTORE_TRACE(batch ? "batch" : "single call");
    const std::string top = batch ? "Software\\Acme\\ViaBatch" : "Software\\Acme\\Kry";
    if (batch) {
      BatchOperation op;
      op.kind = BatchKind::CreateKey;
      op.path = top + "\\Local\\abcd";
      op.everyone = true;
      uint32_t failed = 0;
      ASSERT_EQ(s->applyBatch({op}, 0, &failed), 0);
    } else {
      ASSERT_EQ(create(top + "\\Local\\abcd", StoreCaller{0, true}), 0);
    }
    EXPECT_FALSE(security("Software").everyone);
    EXPECT_FALSE(security("Software\\Acme").everyone);
    EXPECT_TRUE(security(top).everyone);
    EXPECT_TRUE(security(top + "\\Local\\abcd").everyone);
    ASSERT_EQ(create(top + "\\Local\\Later", StoreCaller{kUser, false}), 0);
    EXPECT_TRUE(security(top + "\\Local\\Later").everyone);
    EXPECT_EQ(security(top + "\\Local\\Later").owner, kUser);
  }
  ASSERT_EQ(create("Software\\Acme\\InstallDir", StoreCaller{0, false}), 0);
  EXPECT_FALSE(security("Software\\Acme\\InstallDir").everyone);
  EXPECT_EQ(create("Software\\Acme\\InstallDir\\Planted", StoreCaller{kUser, false}), platform::kErrorAccessDenied);
}

// A tree of a user's holding a key the user may not delete (as a store of an earlier version
// may have it): the user's deletion removes nothing. Root's, or the user's once the key is
// theirs, removes all of it.
TEST_F(StoreSecurityTest, ATreeGoesOnlyWhenTheCallerMayDeleteEveryKeyInIt) {
  ASSERT_EQ(create("Software\\T\\A\\Inner", StoreCaller{0, false}), 0);
  ASSERT_EQ(create("Software\\T\\B", StoreCaller{0, false}), 0);
  int64_t inner = 0;
  std::string full;
  ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\T\\A\\Inner", false, &inner, &full, nullptr), 0);
  ASSERT_EQ(s->setValue(inner, "v", 4, nullptr, 0), 0);
  test::sql(file,
            "UPDATE keys SET owner = 1000 WHERE path IN ('Software\\T', 'Software\\T\\A', 'Software\\T\\B');"
            "UPDATE keys SET owner = 2000, everyone = 1 WHERE path = 'Software\\T\\B';");
  for (uint32_t uid : {kUser, kOther}) {
    OBJSTORE_TRACE(uid);
    EXPECT_EQ(deleteTree("Software\\T", uid), platform::kErrorAccessDenied);
    EXPECT_EQ(deleteTree("Software\\T\\A", uid), platform::kErrorAccessDenied);
    for (const char* path : {"Software\\T", "Software\\T\\A", "Software\\T\\A\\Inner", "Software\\T\\B"})
      EXPECT_TRUE(exists(path)) << path;
  }
  EXPECT_EQ(deleteTree("Software\\T\\B", kOther), 0);  // everyone's: anyone may
  EXPECT_FALSE(exists("Software\\T\\B"));
  test::sql(file, "UPDATE keys SET owner = 1000 WHERE path = 'Software\\T\\A\\Inner'");
  EXPECT_EQ(deleteTree("Software\\T", kUser), 0);
  EXPECT_FALSE(exists("Software\\T"));
  EXPECT_FALSE(exists("Software\\T\\A\\Inner"));
  std::vector<uint8_t> data;
  uint32_t type = 0;
  EXPECT_EQ(s->queryValue(inner, "v", &type, &data), platform::kErrorKeyDeleted);
}

// What the first build left: every key everyone's, Software among them or deleted by a user.
// Opening mends the predefined keys, says so, and leaves the keys below as they were.
TEST_F(StoreSecurityTest, AStoreOfAnEarlierVersionHasItsPredefinedKeysMendedWhenOpened) {
  struct Case {
    const char* what;
    const char* rows;
    const char* note;
  };
  const std::vector<Case> cases = {
      {"Software everyone's",
       "INSERT INTO keys(parent, name, path) VALUES(1, 'Software', 'Software');"
       "INSERT INTO keys(parent, name, path) VALUES(2, 'Vendor', 'Software\\Vendor');",
       "HKLM\\Software: was uid 0's, writable by every user; now root's alone"},
      {"Software deleted", "INSERT INTO keys(parent, name, path) VALUES(1, 'Other', 'Other');",
       "HKLM\\Software: was missing; made again, root's alone"},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    s.reset();
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-journal");
    test::makeVersionOneStore(file, c.rows);
    s = test::openStore(file, &error, &reason);
    ASSERT_TRUE(s) << reason;
    std::string notes;
    for (const std::string& line : s->openNotes()) notes += line + "\n";
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    EXPECT_NE(notes.find("brought to version 3"), std::string::npos) << notes;
    EXPECT_EQ(security("Software").owner, 0u);
    EXPECT_FALSE(security("Software").everyone);
    EXPECT_EQ(create("Software\\Planted", StoreCaller{kUser, false}), platform::kErrorAccessDenied);
    EXPECT_EQ(deleteTree("Software", kUser), platform::kErrorAccessDenied);
    if (exists("Software\\Vendor")) {
      EXPECT_TRUE(security("Software\\Vendor").everyone);
    }
    // Mended once: the next open finds nothing to put right.
    s.reset();
    s = test::openStore(file, &error, &reason);
    ASSERT_TRUE(s) << reason;
    EXPECT_TRUE(s->openNotes().empty()) << s->openNotes().front();
  }
}

}  // namespace
}  // namespace objstore
