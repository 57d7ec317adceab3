// BasicLogger and LogScope: record format, widths, scopes, the switch cache, the file.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/MutexHolder.h"
#include "support/Trace.h"
#include "system/Exception.h"
#include "logging/LogScope.h"
#include "platform/Environment.h"
#include "platform/ErrorCodes.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemPaths.h"
#include "support/ChildRole.h"
#include "support/TestEnvironment.h"
#include "logging/LogTestSupport.h"
#include "system/Mutex.h"

namespace objstore {
namespace {

using test::readRecords;
using test::SwitchLogger;

// Drives loggers against a log file in a test environment and compares the bytes or records that
// come out. Many tests use a logger whose switches sit in a map, so a test sets a switch, logs,
// and reads the file back; a driven tick count takes the place of real time where the age of a
// cached switch matters. Tests of a held or missing mutex start child processes, which signal
// through files and exit codes. The fixture's logger and the test must name the same file, so a
// test that changes one path changes the other before it builds the logger.
class BasicLoggerTest : public ::testing::Test {
 protected:
  // Declared first because the initializers of the two paths below call it, and members are
  // initialized in the order of declaration.
  test::TestEnvironment env;
  std::string pathText = env.allUsers().string() + "\\abcd.log";
  std::filesystem::path file = env.allUsers() / "abcd.log";

  // A logger with the three header switches off, logging on for everything.
  std::unique_ptr<SwitchLogger> quietLogger(int32_t width = 15) {
    auto logger = std::make_unique<SwitchLogger>(pathText, width);
    // Names left out of this map, such as "All" or a component's own name, answer with the default
    // that the caller of readSetting passes.
    logger->switches = {{"Clocktime_In_Header", 0}, {"Proc_Id_In_Header", 0}, {"Thread_Id_In_Header", 0},
                        {"startLog", 1}};
    return logger;
  }
};

TEST_F(BasicLoggerTest, WithoutHeaderSwitchesARecordIsColumnIndentTextAndCrLf) {
  auto logger = quietLogger();
  logger->log(components::ObjInterpreter, LogLevel::L8, "hello");
  logger->log(components::ObjInterpreter, LogLevel::L8, std::string("again"));
  // "ObjInterpreter" has 14 characters, so width 15 adds one blank, and the separator after the
  // column adds the second.
  EXPECT_EQ(test::readFile(file), "ObjInterpreter  hello\r\nObjInterpreter  again\r\n");
}

// The text starts after the column and one more blank. With width 25 the 14 characters of
// "ObjInterpreter" get 11 blanks of padding plus that one, 12 in all; the 20 character name at
// width 15 is not cut and gets just the one.
TEST_F(BasicLoggerTest, ComponentColumnIsPaddedToTheWidthOrWrittenWhole) {
  LoggerComponent twenty("TwentyCharacterName_", 0);
  struct Case {
    int32_t width;
    const LoggerComponent* component;
    const char* expected;
  } cases[] = {
      {15, &components::ObjInterpreter, "ObjInterpreter  x"},
      {25, &components::ObjInterpreter, "ObjInterpreter            x"},
      {15, &twenty, "TwentyCharacterName_ x"},
      {3, &components::Hcp, "Hcp x"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.expected);
    // Records are appended, so without this the comparison would also see the record of the case
    // before.
    std::filesystem::remove(file);
    auto logger = quietLogger(c.width);
    logger->log(*c.component, LogLevel::L8, "x");
    EXPECT_EQ(test::readFile(file), std::string(c.expected) + "\r\n");
  }
}

TEST_F(BasicLoggerTest, SetComponentWidthRefusesZero) {
  auto logger = quietLogger(15);
  EXPECT_EQ(logger->setComponentWidth(0), platform::kErrorInvalidParameter);
  // Written after the refusal to show that the old width still applies: "Hcp" is followed by 12
  // blanks of padding and the separator. At width 5 it is 2 and the separator.
  logger->log(components::Hcp, LogLevel::L8, "a");
  EXPECT_EQ(logger->setComponentWidth(5), platform::kErrorSuccess);
  logger->log(components::Hcp, LogLevel::L8, "b");
  EXPECT_EQ(test::readFile(file), "Hcp             a\r\nHcp   b\r\n");
}

TEST_F(BasicLoggerTest, HeaderSwitchesAddTimeProcessAndThread) {
  auto logger = std::make_unique<SwitchLogger>(pathText, 15);  // every switch at its default 1
  logger->log(components::ObjInterpreter, LogLevel::L8, "text");
  const auto records = readRecords(file);
  ASSERT_EQ(records.size(), 1u);
  std::smatch m;
  // regex_match has to cover the whole record, so an extra or missing header field fails here. The
  // ids are hexadecimal with at least four digits, and larger ids may take more.
  ASSERT_TRUE(std::regex_match(records[0], m,
                               std::regex(R"((\d{4})/(\d{2})/(\d{2})-(\d{2}):(\d{2}):(\d{2})\.(\d{3}) )"
                                          R"(pid=([0-9a-f]{4,}) tid=([0-9a-f]{4,}) ObjInterpreter  text)")))
      << records[0];
  EXPECT_EQ(std::stoul(m[8].str(), nullptr, 16), platform::currentProcessId());
  EXPECT_EQ(std::stoul(m[9].str(), nullptr, 16), platform::currentThreadId());

  std::filesystem::remove(file);
  // The 5 shows that a header switch counts as on for a nonzero value, not just for 1.
  logger->switches = {{"Clocktime_In_Header", 0}, {"Proc_Id_In_Header", 5}, {"Thread_Id_In_Header", 0}};
  test::DrivenTicks ticks(100000);  // a fresh tick: the cached switches are read again
  logger->log(components::ObjInterpreter, LogLevel::L8, "p");
  const auto second = readRecords(file);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(std::regex_match(second[0], std::regex(R"(pid=[0-9a-f]{4,} ObjInterpreter  p)"))) << second[0];
}

// Depth shows as extra blanks before the text. At width 15 "+Outer" has two blanks before it,
// "+Inner" three and the message inside it four. "Interpreters" has 12 characters, so its four
// blanks are 3 of padding and the separator: the other thread is at depth 0 although this one is
// at 2.
TEST_F(BasicLoggerTest, NestedScopesIndentTheirThreadOnly) {
  auto logger = quietLogger();
  {
    LogScope outer(logger.get(), components::ObjInterpreter, "Outer", LogLevel::L2, true);
    {
      LogScope inner(logger.get(), components::ObjInterpreter, "Inner", LogLevel::L2, true);
      inner.message(" says");
      std::thread other([&] { logger->log(components::Interpreters, LogLevel::L8, "other thread"); });
      // Joined while both scopes are open, which fixes the place of the record in the file and
      // makes sure it is written while this thread is indented.
      other.join();
      // Read when the scope ends, where it becomes " rc=5" on the leaving line. The outer scope
      // sets none, and its leaving line carries no rc.
      inner.returnCodeText = "5";
    }
    // A scope that is switched off writes no entry or exit line and adds no depth: "plain" stands
    // at the indent of one open scope, without the scope's name.
    LogScope disabled(logger.get(), components::ObjInterpreter, "Off", LogLevel::L2, false);
    disabled.message("plain");
  }
  EXPECT_EQ(readRecords(file), (std::vector<std::string>{
                                   "ObjInterpreter  +Outer",
                                   "ObjInterpreter   +Inner",
                                   "ObjInterpreter    Inner says",
                                   "Interpreters    other thread",
                                   "ObjInterpreter   -Inner rc=5",
                                   "ObjInterpreter   plain",
                                   "ObjInterpreter  -Outer",
                               }));
  EXPECT_EQ(logger->depthOf(platform::currentThreadId()), 0);
}

TEST_F(BasicLoggerTest, ScopeBelowItsLevelWritesNothingButItsMessagesAtLevel8) {
  auto logger = quietLogger();
  // Only the bit of level 8 is set, so the scope's level 2 lines are dropped while its message
  // passes. The message is not indented either, since the scope added no depth.
  logger->switches["All"] = LogLevel::L8;
  {
    LogScope scope(logger.get(), components::ObjInterpreter, "Quiet", LogLevel::L2, true);
    scope.message("only text");
  }
  EXPECT_EQ(readRecords(file), (std::vector<std::string>{"ObjInterpreter  only text"}));
}

TEST_F(BasicLoggerTest, MissingFileIsReportedOnceAndCreated) {
  auto logger = quietLogger();
  logger->log(components::Hcp, LogLevel::L8, "1");
  logger->log(components::Hcp, LogLevel::L8, "2");
  EXPECT_EQ(logger->missingCalls, 1);
  EXPECT_EQ(readRecords(file).size(), 2u);
  // Deleting makes the file missing again, so the next record reports it a second time and starts
  // a new file.
  logger->deleteLogFile();
  EXPECT_FALSE(std::filesystem::exists(file));
  logger->log(components::Hcp, LogLevel::L8, "3");
  EXPECT_EQ(logger->missingCalls, 2);
  EXPECT_EQ(readRecords(file), (std::vector<std::string>{"Hcp             3"}));
}

TEST_F(BasicLoggerTest, ADirectoryInPlaceOfTheFileLosesTheRecordSilently) {
  auto logger = quietLogger();
  std::filesystem::create_directory(file);
  logger->log(components::Hcp, LogLevel::L8, "lost");
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // Once the directory is gone the same logger writes again. "lost" does not turn up later: a
  // record that fails on the file is dropped, unlike one held back for the mutex.
  std::filesystem::remove(file);
  logger->log(components::Hcp, LogLevel::L8, "kept");
  EXPECT_EQ(readRecords(file), (std::vector<std::string>{"Hcp             kept"}));
}

TEST_F(BasicLoggerTest, MutexNameAndPathFollowThePathText) {
  BasicLogger logger("C:\\ProgramData\\abcd.log", 25);
  EXPECT_EQ(logger.mutexName(), "VRLOG_abcd.log");
  EXPECT_EQ(logger.path(), "C:\\ProgramData\\abcd.log");

  BasicLogger bare("abcd.log", 25);
  char windows[261] = {};
  ASSERT_GT(platform::windowsDirectory(windows, sizeof windows), 0u);
  // A name without a directory is placed in the root of the drive that holds the Windows
  // directory, whose first three characters are of the form "C:\".
  EXPECT_EQ(bare.path(), std::string(windows).substr(0, 3) + "abcd.log");
  EXPECT_EQ(bare.mutexName(), "VRLOG_abcd.log");
}

TEST_F(BasicLoggerTest, WithoutRegistryTheFileItselfSwitchesLoggingOn) {
  BasicLogger logger(pathText, 15);
  // Starts at a value that neither outcome produces, so the 0 below must have been written by the
  // call.
  uint32_t value = 7;
  logger.readSetting("startLog", value, 0);
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(logger.isEnabledFor(components::ObjInterpreter, LogLevel::L8));
  // Level 1 passes the gate even while startLog reads 0.
  EXPECT_TRUE(logger.isEnabledFor(components::ObjInterpreter, LogLevel::L1));
  // An empty file is enough: its existence alone turns startLog into all levels, over the default
  // of 0 that is passed in. Other names still answer with their default.
  std::ofstream(file) << "";
  logger.readSetting("startLog", value, 0);
  EXPECT_EQ(value, LogLevel::All);
  logger.readSetting("Proc_Id_In_Header", value, 1);
  EXPECT_EQ(value, 1u);
}

TEST_F(BasicLoggerTest, SwitchCacheHoldsForFiveSecondsOfTicks) {
  test::DrivenTicks ticks(1000);
  SwitchLogger logger(pathText, 15);
  logger.switches["startLog"] = 0;
  uint32_t v = 0;
  // Returns how often the switch was really read so far, so an unchanged number means the answer
  // came from the cache.
  auto read = [&] {
    logger.readCachedSetting("startLog", v, 0, 5000);
    return logger.reads["startLog"];
  };
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(read(), 2);  // the same tick counts as stale
  ticks.advance(1);
  logger.switches["startLog"] = 1;
  EXPECT_EQ(read(), 2);
  EXPECT_EQ(v, 0u);  // still the cached value
  // The last read was at tick 1000. Now it is 5999, an age of 4999, and the value still holds; one
  // tick later the age is 5000 and it is read again.
  ticks.advance(4998);
  EXPECT_EQ(read(), 2);
  ticks.advance(1);  // 5000 ms after the read
  EXPECT_EQ(read(), 3);
  EXPECT_EQ(v, 1u);
  // The tick is now below the stamp of 6000. That must count as stale, or a value could stay
  // cached long after the counter wrapped.
  ticks.set(10);  // the counter wrapped
  EXPECT_EQ(read(), 4);
}

// A read that takes longer than the cache holds (a stalled registry) is stamped when it
// ends, so the next decision is answered from the cache, not by another slow read.
TEST_F(BasicLoggerTest, ASlowReadIsCachedFromItsEnd) {
  test::DrivenTicks ticks(1000);
  struct SlowLogger : SwitchLogger {
    using SwitchLogger::SwitchLogger;
    test::DrivenTicks* ticks = nullptr;
    void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) override {
      // The read itself moves the ticks from 1000 to 21000. At 21001 the value is one tick old if
      // stamped at the end, but would be 20001 old, and read again, if stamped at the start.
      ticks->advance(20000);
      SwitchLogger::readSetting(name, value, defaultValue);
    }
  } logger(pathText, 15);
  // Must be set before the first read, which goes through this pointer.
  logger.ticks = &ticks;
  logger.switches["startLog"] = 1;
  uint32_t v = 0;
  logger.readCachedSetting("startLog", v, 0, 5000);
  ticks.advance(1);
  logger.readCachedSetting("startLog", v, 0, 5000);
  EXPECT_EQ(logger.reads["startLog"], 1);
  EXPECT_EQ(v, 1u);
  ticks.advance(5000);
  logger.readCachedSetting("startLog", v, 0, 5000);
  EXPECT_EQ(logger.reads["startLog"], 2);
}

// Levels are bits, and a level passes if it is in "All" or in the component's own switch. With All
// 0 and ObjInterpreter 8, level 8 passes and level 2 does not, and Interpreters gains nothing from
// it; with All 2 and ObjInterpreter 0, level 2 passes. A startLog of 0 stops these except for
// level 1.
TEST_F(BasicLoggerTest, GateDecisionsFromTheSwitches) {
  test::DrivenTicks ticks(50000);
  struct Case {
    std::map<std::string, uint32_t> switches;
    const LoggerComponent* component;
    uint32_t level;
    bool expected;
  } cases[] = {
      {{{"startLog", 0}}, &components::ObjInterpreter, LogLevel::L8, false},
      {{{"startLog", 0}}, &components::ObjInterpreter, LogLevel::L1, true},
      {{{"startLog", 1}}, &components::ComponentInstall, LogLevel::L16, true},
      {{{"startLog", 1}, {"All", 0}, {"ObjInterpreter", 8}}, &components::ObjInterpreter, LogLevel::L8, true},
      {{{"startLog", 1}, {"All", 0}, {"ObjInterpreter", 8}}, &components::ObjInterpreter, LogLevel::L2, false},
      {{{"startLog", 1}, {"All", 0}, {"ObjInterpreter", 8}}, &components::Interpreters, LogLevel::L8, false},
      {{{"startLog", 1}, {"All", 2}, {"ObjInterpreter", 0}}, &components::ObjInterpreter, LogLevel::L2, true},
      {{{"startLog", 1}, {"All", 0}}, &components::Bidi, LogLevel::L4, true},  // its default is all bits
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.component->name() + " " + std::to_string(c.level));
    // Twice the five seconds a switch is held, so no case can be answered from a value read in an
    // earlier one.
    ticks.advance(10000);
    SwitchLogger logger(pathText, 15);
    logger.switches = c.switches;
    EXPECT_EQ(logger.isEnabledFor(*c.component, c.level), c.expected);
  }
  SwitchLogger off(pathText, 15);
  off.switches = {{"startLog", 0}};
  off.isEnabledFor(components::ObjInterpreter, LogLevel::L8);
  // The map has one entry for each name asked for, so its size counts different switches, not
  // reads.
  EXPECT_EQ(off.reads.size(), 1u);  // nothing more is read when logging is off
}

TEST_F(BasicLoggerTest, AFailedReadOfAllKeepsThePreviousAll) {
  test::DrivenTicks ticks(50000);
  SwitchLogger logger(pathText, 15);
  // The component's own switch is 0, so level 8 can pass only through "All".
  logger.switches = {{"startLog", 1}, {"All", LogLevel::L8}, {"ObjInterpreter", 0}};
  EXPECT_TRUE(logger.isEnabledFor(components::ObjInterpreter, LogLevel::L8));
  logger.failing = {"All"};
  // The second round shows that the kept value outlives repeated failures. Level 2 staying closed
  // shows that it is the old mask that is kept, not a wider default.
  for (int round = 0; round < 2; ++round) {
    ticks.advance(5000);
    EXPECT_TRUE(logger.isEnabledFor(components::ObjInterpreter, LogLevel::L8));
    EXPECT_FALSE(logger.isEnabledFor(components::ObjInterpreter, LogLevel::L2));
  }
  // One good read and one failed read in each of two rounds make at least 3. There may be more,
  // because a second question at the same tick reads again.
  EXPECT_GE(logger.reads["All"], 3);  // the failed reads did happen
}

// Runs in the child process. Its arguments are the mutex name, the file that appears once the
// mutex is held, and the file that tells it to let go.
OBJSTORE_CHILD_ROLE(holdMutexUntil) { return test::holdMutexUntil(args); }
using test::appears;

// Another process (any user's, for an Everyone mutex) that holds the log's mutex costs a
// host one bounded wait and then nothing: the records after it do not wait, nothing is
// written or deleted without the mutex, and once the holder lets go the next record writes
// what was held back, in order, and says how many did not fit.
TEST_F(BasicLoggerTest, AHeldMutexCostsOneBoundedWaitAndItsRecordsFollowLater) {
  using Clock = std::chrono::steady_clock;
  // A log of its own: on Windows a mutex name is the machine's, and other tests running
  // meanwhile must not wait for the one held here.
  const std::string name = env.uniqueName("held") + ".log";
  pathText = env.allUsers().string() + "\\" + name;
  file = env.allUsers() / name;
  auto logger = quietLogger();
  std::ofstream(file) << "";
  const auto held = env.root() / "held", letGo = env.root() / "let-go";
  auto holder = test::startChild("holdMutexUntil", {logger->mutexName(), held.string(), letGo.string()});
  ASSERT_TRUE(holder.running());
  // Timing may start only when the mutex is known to be held; a running child alone does not show
  // that.
  ASSERT_TRUE(appears(held));

  auto start = Clock::now();
  logger->log(components::Hcp, LogLevel::L8, "held 0");
  const auto first = Clock::now() - start;
  EXPECT_GE(first, std::chrono::milliseconds(BasicLogger::kMutexWait - 50));
  EXPECT_LT(first, std::chrono::milliseconds(BasicLogger::kMutexWait + 5000));
  // More than fit: the rest are counted. Together they take less than the one wait did.
  const int overflow = 7;
  // "held 0" above already took one place, so the loop starts at 1. The total is 7 more than fit,
  // which leaves exactly 7 to be counted.
  const int records = static_cast<int>(BasicLogger::kHeldBackRecords) + overflow;
  start = Clock::now();
  for (int i = 1; i < records; ++i) logger->log(components::Hcp, LogLevel::L8, "held " + std::to_string(i));
  logger->deleteLogFile();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(BasicLogger::kMutexWait));
  EXPECT_EQ(test::readFile(file), "");  // neither written nor deleted without the mutex

  std::ofstream(letGo) << "";
  // The holder has exited by now, so the mutex is free and the next record need not wait or be
  // held back.
  EXPECT_EQ(holder.wait(), 0);
  logger->log(components::Hcp, LogLevel::L8, "kept");
  // Shows that the count was reset when it was reported: no second line about lost records comes
  // before this one.
  logger->log(components::Hcp, LogLevel::L8, "kept too");
  std::vector<std::string> expected;
  for (size_t i = 0; i < BasicLogger::kHeldBackRecords; ++i) expected.push_back("Hcp             held " + std::to_string(i));
  expected.push_back("Hcp             records not written while the log's mutex was held elsewhere: " +
                     std::to_string(overflow));
  expected.push_back("Hcp             kept");
  expected.push_back("Hcp             kept too");
  EXPECT_EQ(readRecords(file), expected);
}

// Held back and not yet written when the logger goes: written then, if the mutex is free.
// A record larger than what may be held back is counted, not kept.
TEST_F(BasicLoggerTest, ALoggerThatGoesWritesWhatItHeldBack) {
  const std::string name = env.uniqueName("goes") + ".log";
  pathText = env.allUsers().string() + "\\" + name;
  file = env.allUsers() / name;
  auto logger = quietLogger();
  const auto held = env.root() / "held", letGo = env.root() / "let-go";
  auto holder = test::startChild("holdMutexUntil", {logger->mutexName(), held.string(), letGo.string()});
  ASSERT_TRUE(holder.running());
  ASSERT_TRUE(appears(held));
  logger->log(components::Hcp, LogLevel::L8, "one");
  // The text alone is as large as the limit, and the column and line end take it over. "two" is
  // still kept afterwards, so one refused record does not close the store to smaller ones.
  logger->log(components::Hcp, LogLevel::L8, std::string(BasicLogger::kHeldBackBytes, 'x'));
  logger->log(components::Hcp, LogLevel::L8, "two");
  std::ofstream(letGo) << "";
  EXPECT_EQ(holder.wait(), 0);
  // The free mutex alone writes nothing; it takes another record or, as here, the end of the
  // logger.
  EXPECT_FALSE(std::filesystem::exists(file));
  // No record triggers this write, and the line with the count appears under ObjInterpreter rather
  // than under the component of a current record.
  logger.reset();
  EXPECT_EQ(readRecords(file),
            (std::vector<std::string>{"Hcp             one", "Hcp             two",
                                      "ObjInterpreter  records not written while the log's mutex was held elsewhere: 1"}));
}

TEST_F(BasicLoggerTest, GetInstanceWithoutALoggerRaises) {
  // Caught by hand because the message and the code are checked as well as the type.
  try {
    BasicLogger::getInstance();
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "BasicLogger::getInstance()");
    EXPECT_EQ(e.code(), 1);
  }
}

// A logger whose file mutex cannot be created: reports 0 when it wrote nothing.
OBJSTORE_CHILD_ROLE(failedLogger) {
  // The name is too long for a kernel object on Windows; the lock directory and its parent
  // are missing on POSIX: either way the mutex cannot be made.
  const std::string name = args.at(0) + "\\" + std::string(300, 'n') + ".log";
  SwitchLogger logger(name, 15);
  logger.switches["startLog"] = 1;
  // The different exit codes tell the parent which check failed.
  if (!BasicLogger::constructionFailed()) return 2;
  // Level 1 passes even with startLog 0, so its refusal here can only come from the failed
  // construction.
  if (logger.isEnabledFor(components::ObjInterpreter, LogLevel::L1)) return 3;
  // Calls log directly, without asking the gate, so log itself must refuse to write.
  logger.log(components::ObjInterpreter, LogLevel::L8, "must not appear");
  return std::filesystem::is_empty(args.at(0)) ? 0 : 4;
}

TEST_F(BasicLoggerTest, ALoggerWithoutItsMutexWritesNothing) {
  platform::setEnvironmentVariable("OBJSTORE_SHM_DIR", (env.root() / "missing" / "locks").string().c_str());
  auto child = test::startChild("failedLogger", {env.allUsers().string()});
  // Set again before the first assertion, because a failing ASSERT returns at once and would leave
  // the missing directory in place for later tests. The child already received its environment
  // when it started.
  platform::setEnvironmentVariable("OBJSTORE_SHM_DIR", (env.root() / "shm").string().c_str());
  ASSERT_TRUE(child.running());
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace objstore
