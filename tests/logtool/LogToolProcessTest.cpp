// objstore-log against running writers: rotation while four processes write as fast as
// they can, following across rotations, and on/off taken up by a running host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFiles.h"
#include "LogRecord.h"
#include "LogTool.h"
#include "logtool/ToolTestFiles.h"
#include "config/ConfigTestSupport.h"
#include "logging/Logger.h"
#include "platform/ChildProcess.h"
#include "support/ChildRole.h"
#include "system/Mutex.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using test::contentOf;
using test::publishFile;
using test::waitFor;

// The module's logger of a process of the family: writes "rec w=P i=N" as fast as it can
// until args[2] exists, then publishes how many it wrote in args[3].
OBJSTORE_CHILD_ROLE(familyWriter) {
  Localize::createInstance(ModuleIdentity::atPath(args.at(0)));
  Logger::createInstance();
  BasicLogger& logger = BasicLogger::getInstance();
  const std::string prefix = "rec w=" + args.at(1) + " i=";
  int written = 0;
  for (; written % 64 != 0 || !fs::exists(args.at(2)); ++written)
    logger.log(components::ObjInterpreter, LogLevel::L8, prefix + std::to_string(written));
  Logger::destroyInstance();
  publishFile(args.at(3), std::to_string(written));
  return 0;
}

// A running host: asks the gate every 20 ms and publishes "on" or "off" in args[1] at
// every change (one record when it opens), until args[2] exists.
OBJSTORE_CHILD_ROLE(runningHost) {
  Localize::createInstance(ModuleIdentity::atPath(args.at(0)));
  Logger::createInstance();
  std::string state;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!fs::exists(args.at(2)) && Clock::now() < deadline) {
    const bool on = isLogging(components::ObjInterpreter, LogLevel::L8);
    if (state != (on ? "on" : "off")) {
      state = on ? "on" : "off";
      if (on) BasicLogger::getInstance().log(components::ObjInterpreter, LogLevel::L8, "switched on");
      publishFile(args.at(1), state);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Logger::destroyInstance();
  return 0;
}

class LogToolProcessTest : public test::VendorTest {
 protected:
  void SetUp() override { localizeWithVendor(); }

  std::string module() const { return (moduleDirectory() / "abcdobjs.dll").string(); }
  fs::path log() const { return env.allUsers() / "abcd.log"; }

  // objstore-log as an administrator runs it: a process of its own.
  int tool(std::vector<std::string> args) {
    args.insert(args.begin(), {"--module", module()});
    platform::ChildProcess child;
    if (!child.start(OBJSTORE_LOG_TOOL, args)) return -1;
    return child.wait();
  }
};

TEST_F(LogToolProcessTest, RotationUnderFourWritersKeepsEveryRecordOnceAndWhole) {
  constexpr int kWriters = 4, kRotations = 50, kKeep = 60;
  const std::string stop = (env.root() / "stop").string();
  std::vector<platform::ChildProcess> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(test::startChild("familyWriter", {module(), std::to_string(w), stop,
                                                        (env.root() / ("count" + std::to_string(w))).string()}));
    ASSERT_TRUE(writers.back().running());
  }
  ASSERT_TRUE(waitFor([&] { return fs::exists(log()); }, std::chrono::seconds(30)));
  const fs::perms mode = fs::status(log()).permissions();
  for (int rotations = 0; rotations < kRotations; ++rotations) {
    ASSERT_EQ(tool({"rotate", "--keep", std::to_string(kKeep)}), 0);
    // The log is never missing: an empty one took its place.
    ASSERT_TRUE(fs::exists(log()));
  }
  publishFile(stop, "stop");
  for (auto& w : writers) EXPECT_EQ(w.wait(), 0);

  // The oldest kept file is the one the writers made first: its mode went with it.
  EXPECT_EQ(fs::status(log().string() + "." + std::to_string(kRotations)).permissions(), mode);
  EXPECT_EQ(fs::status(log()).permissions(), mode);
  EXPECT_FALSE(fs::exists(log().string() + "." + std::to_string(kRotations + 1)));
  std::map<int, std::set<long>> seen;
  long total = 0, torn = 0, twice = 0;
  for (int n = 0; n <= kRotations; ++n) {
    const fs::path file = n == 0 ? log() : fs::path(log().string() + "." + std::to_string(n));
    logtool::LineSplitter lines;
    lines.feed(contentOf(file), [&](std::string_view line, bool crlf) {
      const logtool::LogRecord r = logtool::parseRecord(line, crlf, logtool::moduleSyntax());
      int w = -1;
      long i = -1;
      if (!r.isRecord || r.component != "ObjInterpreter" || std::sscanf(r.text.c_str(), "rec w=%d i=%ld", &w, &i) != 2) {
        if (++torn < 5) ADD_FAILURE() << "not a whole record in " << file << ": " << line;
        return;
      }
      ++total;
      if (!seen[w].insert(i).second) ++twice;
    });
    if (lines.hasPartial()) ADD_FAILURE() << "a record cut off at the end of " << file;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(twice, 0);
  long expected = 0;
  for (int w = 0; w < kWriters; ++w) {
    const long count = std::stol(contentOf(env.root() / ("count" + std::to_string(w))));
    expected += count;
    ASSERT_EQ(static_cast<long>(seen[w].size()), count) << "writer " << w;
    if (count) {
      EXPECT_EQ(*seen[w].rbegin(), count - 1) << "writer " << w;
    }
  }
  EXPECT_EQ(total, expected);
  std::cout << expected << " records of " << kWriters << " writers across " << kRotations << " rotations\n";
}

// While another holds the log's mutex, rotate and clear wait a bounded time, say so and
// leave the log as it is; once it is free, they work.
TEST_F(LogToolProcessTest, RotateAndClearGiveUpOnAMutexThatStaysTaken) {
  const logtool::LogFile file{log().string(), "VRLOG_abcd.log"};
  { std::ofstream(log(), std::ios::binary) << "old\r\n"; }
  std::promise<void> taken, letGo;
  std::thread holder([&] {
    Mutex mutex(false, file.mutexName, true);
    InterProcessLock lock(mutex);
    taken.set_value();
    letGo.get_future().wait();
  });
  taken.get_future().wait();
  std::string why;
  EXPECT_EQ(logtool::rotateLog(file, 5, 1000, why), logtool::FileResult::Busy);
  EXPECT_EQ(why, "the log's mutex VRLOG_abcd.log stayed taken for 1 s: a writer holds it");
  EXPECT_EQ(logtool::clearLog(file, 1000, why), logtool::FileResult::Busy);
  EXPECT_EQ(contentOf(log()), "old\r\n");
  EXPECT_FALSE(fs::exists(log().string() + ".1"));
  letGo.set_value();
  holder.join();
  EXPECT_EQ(logtool::rotateLog(file, 5, 1000, why), logtool::FileResult::Done) << why;
  EXPECT_EQ(contentOf(log().string() + ".1"), "old\r\n");
}

TEST_F(LogToolProcessTest, FollowingReadsEveryRecordOnceAcrossRotationsAndANewFile) {
  const std::string path = log().string();
  const logtool::LogFile file{path, "VRLOG_abcd.log"};
  std::vector<std::string> lines;
  logtool::LogFollower follower(path);
  auto sink = [&](std::string_view line, bool complete) {
    EXPECT_TRUE(complete) << line;
    lines.emplace_back(line);
  };
  Logger::createInstance();
  BasicLogger& logger = BasicLogger::getInstance();
  std::string why;
  int written = 0;
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 50; ++i) logger.log(components::ObjInterpreter, LogLevel::L8, "n=" + std::to_string(written++));
    if (round % 3 != 1) follower.poll(sink);  // sometimes two rotations pass between polls
    ASSERT_EQ(logtool::rotateLog(file, 9, 10000, why), logtool::FileResult::Done) << why;
  }
  follower.poll(sink);
  std::vector<int> numbers;
  for (const std::string& l : lines) {
    const logtool::LogRecord r = logtool::parseRecord(l, true, logtool::moduleSyntax());
    ASSERT_TRUE(r.isRecord) << l;
    numbers.push_back(std::stoi(r.text.substr(2)));
  }
  ASSERT_EQ(numbers.size(), static_cast<size_t>(written));
  for (int i = 0; i < written; ++i) {
    ASSERT_EQ(numbers[i], i);
  }

  // Emptied in place: the follower reads what comes after from its start.
  logger.log(components::ObjInterpreter, LogLevel::L8, "before clear");
  follower.poll(sink);
  ASSERT_EQ(logtool::clearLog(file, 10000, why), logtool::FileResult::Done) << why;
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(follower.poll(sink), 0u);
  logger.log(components::ObjInterpreter, LogLevel::L8, "after clear");
  EXPECT_EQ(follower.poll(sink), 1u);
  EXPECT_NE(lines.back().find("after clear"), std::string::npos) << lines.back();
  Logger::destroyInstance();
}

TEST_F(LogToolProcessTest, ARunningHostTakesOnAndOffUpWithoutARestart) {
  ASSERT_EQ(tool({"off"}), 0);
  const std::string state = (env.root() / "state").string(), stop = (env.root() / "stop").string();
  auto host = test::startChild("runningHost", {module(), state, stop});
  ASSERT_TRUE(host.running());
  ASSERT_TRUE(waitFor([&] { return fs::exists(state); }, std::chrono::seconds(30)));
  EXPECT_EQ(contentOf(state), "off");

  auto switchTo = [&](const std::vector<std::string>& args, const std::string& expected) {
    const auto start = Clock::now();
    EXPECT_EQ(tool(args), 0);
    EXPECT_TRUE(waitFor([&] { return contentOf(state) == expected; }, std::chrono::seconds(15))) << expected;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  const auto on = switchTo({"on", "ObjInterpreter=trace", "--all", "0"}, "on");
  const auto off = switchTo({"off"}, "off");
  publishFile(stop, "stop");
  EXPECT_EQ(host.wait(), 0);
  // The host's switch cache holds a value for five seconds; the rest is its poll.
  EXPECT_LE(on, 6500);
  EXPECT_LE(off, 6500);
  EXPECT_NE(contentOf(log()).find("ObjInterpreter  switched on\r\n"), std::string::npos);
  std::cout << "on taken up after " << on << " ms, off after " << off << " ms\n";
}

// Where this user may write a record, status says so, with the log or without it; where
// the log cannot be opened for writing, it says that and what to do.
TEST_F(LogToolProcessTest, StatusSaysWhetherARecordOfThisUserCanBeWritten) {
  std::ostringstream ignored;
  ASSERT_EQ(logtool::runLogTool({"--module", module(), "on"}, ignored, ignored), 0);
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string fileLine;  // the line after the log file's path
    std::string records;   // what follows "records:"
  };
  const std::vector<Row> rows = {
      {"a log", [&] { std::ofstream(log()) << ""; }, "  size:        0 bytes\n",
       "a process of this user can write one now\n"},
      {"no log, in a directory this user may write", [&] { fs::remove_all(log()); },
       "  (there is no log file: the next record makes it)\n", "a process of this user can write one now\n"},
      {"a directory in the log's place", [&] { fs::create_directories(log()); },
       "  (it is no regular file: no record is written to it)\n",
       "a process of this user cannot write one now:\n    - something that is no regular file has the log's name: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(log());
    row.arrange();
    std::ostringstream out, err;
    ASSERT_EQ(logtool::runLogTool({"--module", module(), "status"}, out, err), 0) << err.str();
    const std::string text = out.str();
    EXPECT_EQ(text.find("log file:      " + fs::path(log()).make_preferred().string() + "\n" + row.fileLine), 0u)
        << text;
    EXPECT_NE(text.find("\nlogging:       on (startLog 1)\n  records:     " + row.records), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace objstore
