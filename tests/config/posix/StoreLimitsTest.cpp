// What one uid may hold in the POSIX store, and what deleting gives back: each key and value
// counted and charged its row beside its bytes; a deleted tree gone at once while its values
// are purged in bounded slices, released from their writer's usage as they go; the file's
// freed pages given back in idle time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../ConfigTestSupport.h"
#include "StoreTestSupport.h"
#include "platform/ErrorCodes.h"
#include "support/Trace.h"

namespace objstore {
namespace {

using platform::posix::RegistryStore;
using platform::posix::StoreCaller;
using platform::posix::StoreLimits;
using platform::posix::protocol::BatchKind;
using platform::posix::protocol::BatchOperation;

constexpr uint32_t kUser = 1000;

class StoreLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = test::openStore(file, &error, &reason);
    ASSERT_TRUE(s) << reason;
    std::string full;
    ASSERT_EQ(
        s->openKey(RegistryStore::kRootId, "", "Software\\Shared", true, &key, &full, nullptr, StoreCaller{0, true}),
        0);
  }
  // count values named prefix0.. of size bytes each, written by uid in one batch.
  int32_t fill(int count, const std::string& prefix, size_t bytes, uint32_t uid) {
    std::vector<BatchOperation> ops(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      ops[i].kind = BatchKind::SetValue;
      ops[i].path = "Software\\Shared\\" + prefix;
      ops[i].name = std::to_string(i);
      ops[i].type = 3;
      ops[i].data.assign(bytes, 'x');
    }
    BatchOperation key;
    key.kind = BatchKind::CreateKey;
    key.path = "Software\\Shared\\" + prefix;
    ops.insert(ops.begin(), key);
    uint32_t failed = 0;
    return s->applyBatch(ops, uid, &failed);
  }
  int64_t usage(const char* column, uint32_t uid) {
    return test::sqlInteger(file, std::string("SELECT ") + column + " FROM usage WHERE uid = " + std::to_string(uid));
  }
  void idleUntilDone(int* slices) {
    bool more = true;
    for (*slices = 0; more && *slices < 100000; ++*slices) ASSERT_EQ(s->idleWork(&more), 0);
  }

  test::TestEnvironment env;
  std::filesystem::path file = env.root() / "limits.db";
  int32_t error = 0;
  std::string reason;
  std::shared_ptr<RegistryStore> s;
  int64_t key = 0;
};

// Past any of the limits the write answers 1816 and changes nothing; an overwrite of a value
// already held adds nothing to the count.
TEST_F(StoreLimitsTest, AUidIsHeldToItsCountsAndToItsBytesWithEachRowCharged) {
  struct Case {
    const char* what;
    StoreLimits limits;
    size_t valueBytes;
    int fits;  // values of the uid's key that fit
  };
  StoreLimits byCount;
  byCount.maxValues = 40;
  StoreLimits byRows;                               // empty values: only their rows and one-character names cost
  byRows.maxBytes = (15 + 1 + 64) + 30 * (2 + 64);  // the key's name and path, its row; 30 values
  StoreLimits byKeys;
  byKeys.maxKeys = 0;
  const std::vector<Case> cases = {
      {"values counted", byCount, 100, 40}, {"rows charged", byRows, 0, 30}, {"keys counted", byKeys, 0, -1}};
  int round = 0;
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    s->setLimits(c.limits);
    const std::string prefix = "K" + std::to_string(round++);
    if (c.fits < 0) {
      EXPECT_EQ(fill(0, prefix, 0, kUser), platform::kErrorNotEnoughQuota);
      continue;
    }
    // Names of one character for the byte case: "0" to "9" and beyond in two.
    ASSERT_EQ(fill(c.fits > 10 ? 10 : c.fits, prefix, c.valueBytes, kUser), 0);
    std::vector<BatchOperation> more;
    for (int i = 10; i < c.fits; ++i) {
      BatchOperation op;
      op.kind = BatchKind::SetValue;
      op.path = "Software\\Shared\\" + prefix;
      op.name = std::string(1, static_cast<char>('a' + (i - 10) % 26)) + (i - 10 >= 26 ? "z" : "");
      op.data.assign(c.valueBytes, 'x');
      more.push_back(op);
    }
    uint32_t failed = 0;
    ASSERT_EQ(s->applyBatch(more, kUser, &failed), 0) << failed;
    int64_t id = 0;
    std::string full;
    ASSERT_EQ(
        s->openKey(RegistryStore::kRootId, "", ("Software\\Shared\\" + prefix).c_str(), false, &id, &full, nullptr), 0);
    const std::vector<uint8_t> data(c.valueBytes, 'y');
    EXPECT_EQ(s->setValue(id, "0", 3, data.data(), static_cast<uint32_t>(data.size()), kUser), 0);
    EXPECT_EQ(s->setValue(id, "over", 3, data.data(), static_cast<uint32_t>(data.size()), kUser),
              platform::kErrorNotEnoughQuota);
    uint32_t type = 0;
    std::vector<uint8_t> read;
    EXPECT_EQ(s->queryValue(id, "over", &type, &read), platform::kErrorFileNotFound);
    EXPECT_EQ(s->setValue(id, "root's", 3, data.data(), static_cast<uint32_t>(data.size()), 0), 0);
    // The next case starts from nothing held.
    BatchOperation remove;
    remove.kind = BatchKind::DeleteTree;
    remove.path = "Software\\Shared\\" + prefix;
    ASSERT_EQ(s->applyBatch({remove}, kUser, &failed), 0);
    int slices = 0;
    idleUntilDone(&slices);
  }
}

// A tree of many values: the request that deletes it purges only a slice; the key is gone at
// once for every way of asking, its values follow in idle time, and the writer's usage comes
// back to nothing as they go.
TEST_F(StoreLimitsTest, ABigTreeGoesAtOnceAndItsValuesArePurgedInSlices) {
  constexpr int kValues = 6000;
  ASSERT_EQ(fill(kValues, "Big", 10, kUser), 0);
  ASSERT_EQ(fill(3, "Big\\Sub", 10, kUser), 0);
  int64_t big = 0;
  std::string full;
  ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\Shared\\Big", false, &big, &full, nullptr), 0);
  EXPECT_EQ(usage("vals", kUser), kValues + 3);
  BatchOperation remove;
  remove.kind = BatchKind::DeleteTree;
  remove.path = "Software\\Shared\\Big";
  uint32_t failed = 0;
  ASSERT_EQ(s->applyBatch({remove}, kUser, &failed), 0);
  EXPECT_GT(test::sqlInteger(file, "SELECT count(*) FROM vals"), kValues - 1000);  // left for later
  int64_t id = 0;
  EXPECT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\Shared\\Big", false, &id, &full, nullptr),
            platform::kErrorFileNotFound);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  std::string name;
  EXPECT_EQ(s->queryValue(big, "5", &type, &data), platform::kErrorKeyDeleted);
  EXPECT_EQ(s->enumValue(big, 0, &name), platform::kErrorKeyDeleted);
  EXPECT_EQ(s->setValue(big, "5", 4, nullptr, 0), platform::kErrorKeyDeleted);
  EXPECT_EQ(s->deleteValue(big, "5"), platform::kErrorKeyDeleted);
  ASSERT_EQ(s->enumKey(key, 0, &name), platform::kErrorNoMoreItems);
  int slices = 0;
  idleUntilDone(&slices);
  EXPECT_GT(slices, kValues / 1024);
  EXPECT_EQ(test::sqlInteger(file, "SELECT count(*) FROM vals"), 0);
  EXPECT_EQ(test::sqlInteger(file, "SELECT count(*) FROM purge"), 0);
  EXPECT_EQ(usage("vals", kUser), 0);
  EXPECT_EQ(usage("bytes", kUser), 0);
  EXPECT_EQ(usage("keys", kUser), 0);
}

// Freed pages go back to the file system in idle time, and a store made before that was
// possible is rebuilt once at open while it is small.
TEST_F(StoreLimitsTest, IdleWorkGivesTheSpaceOfDeletedDataBack) {
  ASSERT_EQ(fill(400, "Space", 10000, 0), 0);
  const auto full = std::filesystem::file_size(file);
  BatchOperation remove;
  remove.kind = BatchKind::DeleteTree;
  remove.path = "Software\\Shared\\Space";
  uint32_t failed = 0;
  ASSERT_EQ(s->applyBatch({remove}, 0, &failed), 0);
  int slices = 0;
  idleUntilDone(&slices);
  EXPECT_EQ(test::sqlInteger(file, "PRAGMA freelist_count"), 0);
  EXPECT_LT(std::filesystem::file_size(file), full / 4) << full;
  bool more = true;
  ASSERT_EQ(s->idleWork(&more), 0);
  EXPECT_FALSE(more);

  const std::filesystem::path old = env.root() / "old.db";
  test::makeVersionOneStore(old, "INSERT INTO keys(parent, name, path) VALUES(1, 'Software', 'Software');");
  EXPECT_EQ(test::sqlInteger(old, "PRAGMA auto_vacuum"), 0);
  auto reopened = test::openStore(old, &error, &reason);
  ASSERT_TRUE(reopened) << reason;
  EXPECT_EQ(test::sqlInteger(old, "PRAGMA auto_vacuum"), 2);
  std::string notes;
  for (const std::string& line : reopened->openNotes()) notes += line + "\n";
  EXPECT_NE(notes.find("rebuilt once"), std::string::npos) << notes;
}

}  // namespace
}  // namespace objstore
