// Many processes and threads writing one log file: every record whole, none interleaved,
// none lost, also when one process is killed while it holds the log mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "logging/LogScope.h"
#include "support/ChildRole.h"
#include "support/TestEnvironment.h"
#include "system/Mutex.h"
#include "logging/LogTestSupport.h"

namespace objstore {
namespace {

// Starts several child processes that log to the same file from four threads each, then reads the
// file back and accounts for each record. The text of a record carries process, thread and index,
// so checkRecords can tell a lost record from a doubled or torn one. The constants are shared by
// the writers and the check: changing them alters both sides together. The second test starts its
// writers while another child owns the log mutex and kills that child, so the writers must take
// over a mutex that was never released.
constexpr int kThreads = 4;
constexpr int kRecords = 1000;
constexpr int kScopeEvery = 100;  // every 100th record is written inside two nested scopes

// Writes kThreads x kRecords records (plus the scope records) as process number args[1].
OBJSTORE_CHILD_ROLE(logWriter) {
  // One logger serves all threads of the process, so the indent of one thread's scopes must not
  // show in the records of the others.
  test::SwitchLogger logger(args.at(0), 15);
  logger.switches["startLog"] = 1;
  const std::string process = args.at(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        const std::string text = "rec p=" + process + " t=" + std::to_string(t) + " i=" + std::to_string(i);
        if (i % kScopeEvery == 0) {
          // The two scopes add four records, two opening and two closing, and indent the text
          // between them by two spaces.
          LogScope outer(&logger, components::ObjInterpreter, "Outer", LogLevel::L2, true);
          LogScope inner(&logger, components::ObjInterpreter, "Inner", LogLevel::L2, true);
          logger.log(components::ObjInterpreter, LogLevel::L8, text);
        } else {
          logger.log(components::ObjInterpreter, LogLevel::L8, text);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  return 0;
}

// Takes the log mutex, tells the parent by creating args[1], and waits to be killed.
OBJSTORE_CHILD_ROLE(holdLogMutex) {
  Mutex m(false, args.at(0), true);
  m.acquire(platform::kInfinite);
  { std::ofstream(args.at(1)) << "held"; }
  // Sleeps far longer than the test needs. Returning would mean that the kill never came, hence
  // the 1.
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 1;
}

class MultiProcessLogTest : public ::testing::Test {
 protected:
  test::TestEnvironment env;
  std::string pathText = env.allUsers().string() + "\\shared.log";
  std::filesystem::path file = env.allUsers() / "shared.log";

  // All children are started before the first wait, so that they write at the same time.
  void runWriters(int processes) {
    std::vector<platform::ChildProcess> children;
    for (int p = 0; p < processes; ++p) {
      children.push_back(test::startChild("logWriter", {pathText, std::to_string(p)}));
      ASSERT_TRUE(children.back().running());
    }
    for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  }

  // For 8 processes there are 32 writers, each with 1000 records and 4 more for each of its 10
  // scoped ones: 32 x 1040 = 33280 records, 1280 of them from scopes.
  void checkRecords(int processes) {
    const auto records = test::readRecords(file);
    const std::regex head(R"(\d{4}/\d{2}/\d{2}-\d{2}:\d{2}:\d{2}\.\d{3} pid=[0-9a-f]{4,} tid=[0-9a-f]{4,} ObjInterpreter  (.*))");
    const std::regex body(R"(( *)rec p=(\d+) t=(\d+) i=(\d+))");
    std::map<std::pair<int, int>, std::set<int>> seen;
    int scopeRecords = 0, malformed = 0;
    for (const auto& r : records) {
      std::smatch m, b;
      if (!std::regex_match(r, m, head)) {
        // Each malformed record is counted, but only the first four are printed, so a badly
        // damaged file does not flood the output.
        if (++malformed < 5) ADD_FAILURE() << "malformed: " << r;
        continue;
      }
      const std::string rest = m[1].str();
      if (rest == "+Outer" || rest == "-Outer" || rest == " +Inner" || rest == " -Inner") {
        ++scopeRecords;
      } else if (std::regex_match(rest, b, body)) {
        const int i = std::stoi(b[4].str());
        const size_t indent = (i % kScopeEvery == 0) ? 2 : 0;
        EXPECT_EQ(b[1].length(), indent) << r;
        const std::pair<int, int> who(std::stoi(b[2].str()), std::stoi(b[3].str()));
        // insert reports false for an index already seen, which exposes a doubled record that the
        // totals alone could hide behind a lost one.
        EXPECT_TRUE(seen[who].insert(i).second) << "twice: " << r;
      } else if (++malformed < 5) {
        ADD_FAILURE() << "malformed: " << r;
      }
    }
    EXPECT_EQ(malformed, 0);
    const int writers = processes * kThreads;
    EXPECT_EQ(records.size(), static_cast<size_t>(writers * (kRecords + 4 * (kRecords / kScopeEvery))));
    EXPECT_EQ(scopeRecords, writers * 4 * (kRecords / kScopeEvery));
    EXPECT_EQ(seen.size(), static_cast<size_t>(writers));
    for (const auto& [who, indices] : seen) EXPECT_EQ(indices.size(), static_cast<size_t>(kRecords));
  }
};

TEST_F(MultiProcessLogTest, EightProcessesOfFourThreadsLoseNothing) {
  runWriters(8);
  checkRecords(8);
}

TEST_F(MultiProcessLogTest, AProcessKilledHoldingTheMutexStopsNobody) {
  const std::string held = (env.root() / "held").string();
  // This must be the name the logger derives from its path, "VRLOG_" and the file name, or the
  // child would hold a mutex that no writer waits for.
  auto holder = test::startChild("holdLogMutex", {"VRLOG_shared.log", held});
  ASSERT_TRUE(holder.running());
  for (int i = 0; i < 500 && !std::filesystem::exists(held); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(held));

  std::vector<platform::ChildProcess> children;
  for (int p = 0; p < 4; ++p) children.push_back(test::startChild("logWriter", {pathText, std::to_string(p)}));
  // The pause gives the writers time to block, but must stay well below the logger's bounded mutex
  // wait, after which records are dropped and the count would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the writers now wait for the mutex
  // No record may reach the file without the mutex, so the file must not even exist yet.
  EXPECT_FALSE(std::filesystem::exists(file));
  holder.kill();
  holder.wait();
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  checkRecords(4);
}

}  // namespace
}  // namespace objstore
