// Enumeration by index on the POSIX store: for every index, the name the plain ordered
// listing of the moment gives (names ordered with ASCII case folded), whether the indexes
// are asked in sequence or at random, and whatever was added or removed between two calls,
// by this connection or by another.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../ConfigTestSupport.h"
#include "StoreTestSupport.h"
#include "platform/ErrorCodes.h"
#include "support/Trace.h"

namespace objstore {
namespace {

using platform::posix::RegistryStore;

std::string folded(const std::string& s) {
  std::string f = s;
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

struct FoldedLess {
  bool operator()(const std::string& a, const std::string& b) const { return folded(a) < folded(b); }
};

// A key whose values (or sub-keys) the test changes through the store, with the names it
// holds kept beside, in the order the listing must follow. Parameters: values (else
// sub-keys), and the store opened as the service opens it (the file its alone).
class StoreEnumTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    s = test::openStore(file, &error, &reason, sole());
    ASSERT_TRUE(s) << reason;
    std::string full;
    ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\E", true, &key, &full, nullptr), 0);
  }
  bool values() const { return std::get<0>(GetParam()); }
  bool sole() const { return std::get<1>(GetParam()); }

  int32_t add(RegistryStore& store, const std::string& name) {
    names.insert(name);
    if (values()) return store.setValue(key, name.c_str(), 4, nullptr, 0);
    int64_t id = 0;
    std::string full;
    return store.openKey(key, "Software\\E", name.c_str(), true, &id, &full, nullptr);
  }
  int32_t remove(RegistryStore& store, std::string name) {  // a copy: the set may hold the one given
    names.erase(name);
    return values() ? store.deleteValue(key, name.c_str()) : store.deleteKey(key, "Software\\E", name.c_str());
  }
  int32_t at(uint32_t index, std::string* name) {
    return values() ? s->enumValue(key, index, name) : s->enumKey(key, index, name);
  }
  // What the store answers at index against the plain listing.
  void expectAt(uint32_t index) {
    std::string name;
    const int32_t code = at(index, &name);
    if (index >= names.size()) {
      EXPECT_EQ(code, platform::kErrorNoMoreItems) << "index " << index;
      return;
    }
    ASSERT_EQ(code, 0) << "index " << index;
    EXPECT_EQ(name, *std::next(names.begin(), index)) << "index " << index;
  }
  void expectWholeWalk() {
    for (uint32_t i = 0; i <= names.size(); ++i) expectAt(i);
  }
  // Indexes far apart, from the end: each one found afresh through the rank.
  void expectScattered() {
    const auto size = static_cast<uint32_t>(names.size());
    for (uint32_t step = 0; step < 60 && size > 0; ++step) expectAt((size - 1) - (step * 97) % size);
  }

  test::TestEnvironment env;
  std::filesystem::path file = env.root() / "enum.db";
  int32_t error = 0;
  std::string reason;
  std::shared_ptr<RegistryStore> s;
  int64_t key = 0;
  std::set<std::string, FoldedLess> names;
};

// Names of mixed case and characters around the letters ('_' sorts between the cases of
// the letters unfolded, after them folded), added in no order.
std::vector<std::string> shuffledNames(int count, unsigned seed) {
  std::vector<std::string> out;
  static const char* const kPrefixes[] = {"a", "B", "_", "Zz", "m"};
  for (int i = 0; i < count; ++i) out.push_back(kPrefixes[i % 5] + std::to_string(i * 7919 % 100000));
  std::shuffle(out.begin(), out.end(), std::mt19937(seed));
  return out;
}

TEST_P(StoreEnumTest, EveryIndexInSequenceAndAtRandomIsThePlainListings) {
  for (const std::string& n : shuffledNames(1500, 1)) ASSERT_EQ(add(*s, n), 0);
  expectWholeWalk();
  for (uint32_t index : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 511u, 512u, 1000u, 1499u, 1500u, 4000u, 3u, 0u}) {
    OBJSTORE_TRACE(index);
    expectAt(index);
  }
  // Backwards, as a caller that deletes from the end walks.
  for (uint32_t i = 1500; i-- > 1400;) expectAt(i);
  // Two walks in turn, as two callers of the service make them: neither disturbs the other.
  int64_t other = 0;
  std::string full;
  ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\F", true, &other, &full, nullptr), 0);
  std::set<std::string, FoldedLess> otherNames;
  for (const std::string& n : shuffledNames(700, 5)) {
    otherNames.insert(n);
    ASSERT_EQ(s->setValue(other, n.c_str(), 4, nullptr, 0), 0);
  }
  auto otherName = otherNames.begin();
  for (uint32_t i = 0; i < 700; ++i, ++otherName) {
    expectAt(i);
    std::string name;
    ASSERT_EQ(s->enumValue(other, i, &name), 0) << i;
    EXPECT_EQ(name, *otherName) << i;
  }
}

// Between two calls of a walk: a name added or removed before the last name asked, after it,
// or that name itself; by this connection or another one on the same file.
TEST_P(StoreEnumTest, ChangesBetweenCallsAreSeenByTheNextIndex) {
  for (const std::string& n : shuffledNames(1200, 2)) ASSERT_EQ(add(*s, n), 0);
  // Another connection, unless this one keeps the file to itself: then it makes those too.
  std::string other;
  auto second = sole() ? s : test::openStore(file, &error, &other);
  ASSERT_TRUE(second) << other;
  struct Change {
    const char* what;
    bool byOther;
    std::function<int32_t(RegistryStore&, const std::string& current)> apply;
  };
  const std::vector<Change> changes = {
      {"a name added before", false, [&](RegistryStore& st, const std::string&) { return add(st, "_0before"); }},
      {"a name added after", false, [&](RegistryStore& st, const std::string&) { return add(st, "zzzz"); }},
      {"the last name removed", false, [&](RegistryStore& st, const std::string& c) { return remove(st, c); }},
      {"a name removed before", true,
       [&](RegistryStore& st, const std::string&) { return remove(st, *names.begin()); }},
      {"a name added before, by another connection", true,
       [&](RegistryStore& st, const std::string&) { return add(st, "A0000"); }},
      {"a name added by a batch that fails, then the last name removed", false,
       [&](RegistryStore& st, const std::string& c) {
         platform::posix::protocol::BatchOperation added, failing;
         added.kind = values() ? platform::posix::protocol::BatchKind::SetValue
                               : platform::posix::protocol::BatchKind::CreateKey;
         added.path = values() ? "Software\\E" : "Software\\E\\zzzzrolledback";
         added.name = "zzzzrolledback";
         failing.kind = platform::posix::protocol::BatchKind::SetValue;
         failing.path = "Software\\Missing";
         uint32_t failed = 0;
         if (st.applyBatch({added, failing}, 0, &failed) != platform::kErrorFileNotFound) return -1;
         return remove(st, c);
       }},
      {"the last name removed, by another connection", true,
       [&](RegistryStore& st, const std::string& c) { return remove(st, c); }},
  };
  uint32_t index = 600;
  for (const Change& c : changes) {
    OBJSTORE_TRACE(c.what);
    for (uint32_t i = index - 3; i <= index; ++i) expectAt(i);
    std::string current;
    ASSERT_EQ(at(index, &current), 0);
    ASSERT_EQ(c.apply(c.byOther ? *second : *s, current), 0);
    expectAt(index + 1);
    expectAt(index);
    expectScattered();
    index += 37;
  }
  expectWholeWalk();
}

// Most names removed, from the front, the middle and at random: the chunks that held them
// merge, and every index still answers as the listing does; then the list fills again.
TEST_P(StoreEnumTest, AListThatShrinksAndGrowsAgainKeepsItsOrder) {
  const std::vector<std::string> all = shuffledNames(2000, 3);
  for (const std::string& n : all) ASSERT_EQ(add(*s, n), 0);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i % 10 != 0) {
      ASSERT_EQ(remove(*s, all[i]), 0);
    }
    if (i % 500 == 0) expectScattered();
  }
  expectWholeWalk();
  const std::vector<std::string> again = shuffledNames(700, 4);
  for (size_t i = 0; i < again.size(); ++i) {
    ASSERT_EQ(add(*s, again[i] + "x"), 0);
    if (i % 100 == 0) expectScattered();
  }
  expectWholeWalk();
  while (!names.empty()) ASSERT_EQ(remove(*s, *names.begin()), 0);
  expectAt(0);
}

INSTANTIATE_TEST_SUITE_P(ValuesAndSubKeys, StoreEnumTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Values" : "SubKeys") +
                                  (std::get<1>(info.param) ? "OfASoleUser" : "");
                         });

// A store of the earlier layout holds its lists whole: their rank is made at open, and the
// listing answers as before.
TEST(StoreEnumLayoutTest, AStoreOfTheFirstLayoutIsListedAsItWas) {
  test::TestEnvironment env;
  const std::filesystem::path file = env.root() / "old.db";
  std::string rows =
      "INSERT INTO keys(parent, name, path) VALUES(1, 'Software', 'Software');"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)"
      "  INSERT INTO vals SELECT 2, printf('%s%05d', CASE i % 3 WHEN 0 THEN 'q' WHEN 1 THEN 'Q' ELSE '_' END,"
      "  (i * 7919) % 10007), 4, x'00000000' FROM n;";
  test::makeVersionOneStore(file, rows);
  int32_t error = 0;
  std::string reason;
  auto s = test::openStore(file, &error, &reason);
  ASSERT_TRUE(s) << reason;
  EXPECT_GT(test::sqlInteger(file, "SELECT count(*) FROM ranks WHERE list = 5"), 4);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM vals WHERE key = 2 ORDER BY name", -1, &st, nullptr), SQLITE_OK);
  std::vector<std::string> plain;
  while (sqlite3_step(st) == SQLITE_ROW) plain.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  ASSERT_EQ(plain.size(), 2000u);
  for (uint32_t i : {0u, 511u, 512u, 1999u, 1000u, 1001u, 1002u}) {
    std::string name;
    ASSERT_EQ(s->enumValue(2, i, &name), 0) << i;
    EXPECT_EQ(name, plain[i]) << i;
  }
  std::string name;
  EXPECT_EQ(s->enumValue(2, 2000, &name), platform::kErrorNoMoreItems);
}

}  // namespace
}  // namespace objstore
