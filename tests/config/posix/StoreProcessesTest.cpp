// Many processes on one POSIX store: concurrent settings traffic loses no update and fails
// no operation; a writer killed in the middle of its writes leaves a sound store that holds
// everything it committed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Trace.h"
#include "../ConfigTestSupport.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"
#include "support/ChildRole.h"
#include "system/Mutex.h"

namespace objstore {
namespace {

constexpr int32_t kLocal = Settings::kLocal;

// args: module stand-in path, child index, rounds, mutex name. Exit 0 when every
// operation answered true with the expected value; otherwise the number of failures.
OBJSTORE_CHILD_ROLE(settingsTraffic) {
  Localize::createInstance(ModuleIdentity::atPath(args.at(0)));
  const std::string mine = "Child" + args.at(1);
  const int rounds = std::stoi(args.at(2));
  Mutex counterLock(false, args.at(3), true);
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    Settings settings;
    uint32_t shared = 0;
    if (!settings.getDwordOrDefault("Stress", "SharedDefault", shared, 7, kLocal) || shared != 7) ++failures;
    if (!settings.setDword("Stress", mine, static_cast<uint32_t>(round), kLocal)) ++failures;
    uint32_t check = 0;
    if (!settings.getDword("Stress", mine, check, kLocal) || check != static_cast<uint32_t>(round)) ++failures;
    // Read, add one, write back: the named mutex makes it one step for all processes.
    InterProcessLock lock(counterLock);
    uint32_t counter = 0;
    if (!settings.getDword("Stress", "Counter", counter, kLocal)) ++failures;
    if (!settings.setDword("Stress", "Counter", counter + 1, kLocal)) ++failures;
  }
  return failures > 100 ? 100 : failures;
}

// args: module stand-in path, progress file. Writes Seq\vN = N for N = 0, 1, ... and
// appends N to the progress file after each write has returned, until it is killed.
OBJSTORE_CHILD_ROLE(sequenceWriter) {
  Localize::createInstance(ModuleIdentity::atPath(args.at(0)));
  std::ofstream progress(args.at(1), std::ios::app);
  Settings settings;
  for (uint32_t n = 0;; ++n) {
    if (!settings.setDword("Seq", "v" + std::to_string(n), n, kLocal)) return 3;
    if (!settings.setString("Seq\\Text", "t" + std::to_string(n % 50), std::string(200 + n % 300, 'x'), kLocal))
      return 4;
    progress << n << "\n" << std::flush;
  }
}

class StoreProcessesTest : public test::VendorTest {
 protected:
  void SetUp() override {
    localizeWithVendor();
    RegistryKey64 local(productKey + "Local\\abcd\\", true, platform::localMachineKey(),
                        RegistryKey64::kWriteAccess);
    modulePath = (moduleDirectory() / "abcdobjs.dll").string();
  }
  std::string modulePath;
};

TEST_F(StoreProcessesTest, EightProcessesLoseNoUpdateAndFailNoOperation) {
  constexpr int kChildren = 8;
  // 500 rounds each keep eight writers on the store at once for most of the run (a lost
  // update or a failed operation shows in the first hundred); 2,000 took up to 200 s on a
  // loaded machine.
  constexpr int kRounds = 500;
  ASSERT_TRUE(Settings().setDword("Stress", "Counter", 0, kLocal));
  const std::string mutexName = env.uniqueName("objstore_counter");
  std::vector<platform::ChildProcess> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(test::startChild("settingsTraffic",
                                        {modulePath, std::to_string(i), std::to_string(kRounds), mutexName}));
    ASSERT_TRUE(children.back().running());
  }
  for (auto& child : children) EXPECT_EQ(child.wait(), 0);

  Settings settings;
  uint32_t value = 0;
  ASSERT_TRUE(settings.getDword("Stress", "Counter", value, kLocal));
  EXPECT_EQ(value, static_cast<uint32_t>(kChildren * kRounds));
  ASSERT_TRUE(settings.getDword("Stress", "SharedDefault", value, kLocal));
  EXPECT_EQ(value, 7u);
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_TRUE(settings.getDword("Stress", "Child" + std::to_string(i), value, kLocal));
    EXPECT_EQ(value, static_cast<uint32_t>(kRounds));
  }
}

// The highest N the progress file holds on a complete line, or -1.
long lastCommitted(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  long last = -1;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line without its line feed may be cut
    last = std::stol(line);
  }
  return last;
}

std::string integrityOf(const std::string& store) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      answer = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    else
      answer = std::string("cannot read: ") + sqlite3_errmsg(db);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return answer;
}

TEST_F(StoreProcessesTest, AWriterKilledMidWriteLeavesASoundStoreWithAllItCommitted) {
  for (long killAfter : {50L, 400L, 1500L}) {
    OBJSTORE_TRACE(killAfter);
    const std::string progress = (env.root() / ("progress" + std::to_string(killAfter))).string();
    auto writer = test::startChild("sequenceWriter", {modulePath, progress});
    ASSERT_TRUE(writer.running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lastCommitted(progress) < killAfter && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer.kill();
    EXPECT_EQ(writer.wait(), 128 + 9);
    const long committed = lastCommitted(progress);
    ASSERT_GE(committed, killAfter);

    // The service holds its store locked while it runs (its own tests check the store after
    // a kill); the direct store is checked here.
    if (!env.usesService()) {
      EXPECT_EQ(integrityOf(env.storeInUse().string()), "ok");
    }
    Settings settings;
    for (long n = 0; n <= committed; ++n) {
      uint32_t value = 0;
      ASSERT_TRUE(settings.getDword("Seq", "v" + std::to_string(n), value, kLocal)) << n;
      EXPECT_EQ(value, static_cast<uint32_t>(n));
    }
    ASSERT_TRUE(settings.deleteKey("Seq", kLocal));
  }
}

}  // namespace
}  // namespace objstore
