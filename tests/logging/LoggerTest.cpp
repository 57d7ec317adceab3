// Logger and the logging gate against the registry: the module's Local key, its "Logger"
// switches, defaults written back, the five-second cache, and the log file's place.
#include <gtest/gtest.h>

#include "support/Trace.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "config/ConfigTestSupport.h"
#include "system/Exception.h"
#include "logging/Logger.h"
#include "logging/LogTestSupport.h"
#include "platform/Registry.h"

namespace objstore {
namespace {

using platform::localMachineKey;

// Runs the real Logger on registry keys that the tests write, and checks what the gate answers and
// what is written back. SetUp localises first, because creating a Logger without that throws. A
// test normally sets its switches, calls createInstance and then asks isLogging, which reads and
// caches them, so a later change shows only once the cache is stale. The logger is one instance
// per process, hence TearDown destroys it before the base class takes its environment down. The
// keys nest: the Logger key lies under the Local key, and setSwitch creates both.
class LoggerTest : public test::VendorTest {
 protected:
  void SetUp() override { localizeWithVendor(); }
  void TearDown() override {
    Logger::destroyInstance();
    VendorTest::TearDown();
  }

  std::string localKey() const { return productKey + "Local\\abcd"; }
  std::string loggerKey() const { return localKey() + "\\Logger"; }
  void makeLocalKey() { RegistryKey64 key(localKey(), true, localMachineKey(), RegistryKey64::kWriteAccess); }
  void setSwitch(const std::string& name, uint32_t value) {
    RegistryKey64 key(loggerKey(), true, localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue(name, value);
  }
  // The stored switch, or nothing.
  bool stored(const std::string& name, uint32_t& value) {
    // Opens without creating, so looking does not alter what the test examines. A missing key
    // raises and counts as not stored.
    try {
      RegistryKey64 key(loggerKey(), false, localMachineKey(), RegistryKey64::kReadAccess);
      return key.getValue(name, value);
    } catch (const Win32Exception&) {
      return false;
    }
  }
  std::filesystem::path logFile() const { return env.allUsers() / "abcd.log"; }
};

// Without a localisation there is no log path: nothing is published, the gate stays shut.
TEST(LoggerWithoutLocalizeTest, CreateInstancePublishesNothing) {
  test::TestEnvironment env;
  // Localisation is state of the whole process, so this test stands outside the fixture, whose
  // SetUp would create it.
  ASSERT_FALSE(Localize::created());
  EXPECT_THROW(Logger::createInstance(), Win32Exception);
  EXPECT_EQ(BasicLogger::gateLogger(), nullptr);
  EXPECT_THROW(BasicLogger::getInstance(), Win32Exception);
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L1));
  Logger::destroyInstance();  // nothing to destroy: harmless
}

// The Local key exists here, so only the missing logger can close the gate. Asking must not create
// the Logger key as a side effect.
TEST_F(LoggerTest, WithoutALoggerTheGateIsClosedAndTheRegistryUntouched) {
  makeLocalKey();
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L1));
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
  EXPECT_FALSE(test::registryKeyExists(loggerKey()));
}

// The reverse case: a logger exists but its Local key does not. Even L1 is refused, and the
// question does not create the key.
TEST_F(LoggerTest, WithoutTheLocalKeyTheGateIsClosed) {
  Logger::createInstance();
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L1));
  EXPECT_FALSE(test::registryKeyExists(localKey()));
}

// With startLog at 0 the decision is already made, so All and the component switch are not read
// and their defaults are not written back. The start value 7 makes sure that the 0 came from the
// registry.
TEST_F(LoggerTest, AMissingStartLogIsWrittenAsZeroAndNothingElse) {
  makeLocalKey();
  Logger::createInstance();
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
  uint32_t value = 7;
  ASSERT_TRUE(stored("startLog", value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(stored("All", value));
  EXPECT_FALSE(stored("ObjInterpreter", value));
  EXPECT_TRUE(isLogging(components::ObjInterpreter, LogLevel::L1));  // level 1 passes a healthy logger
}

TEST_F(LoggerTest, StartLogAloneOpensEveryLevelOfEveryComponent) {
  setSwitch("startLog", 1);
  Logger::createInstance();
  for (const LoggerComponent* c : {&components::ObjInterpreter, &components::Interpreters, &components::Hcp}) {
    // The top bit is included because a missing All defaults to all 32 bits, not just to the named
    // levels.
    for (uint32_t level : {LogLevel::L2, LogLevel::L4, LogLevel::L8, LogLevel::L16, 0x80000000u}) {
      OBJSTORE_TRACE(c->name() + " " + std::to_string(level));
      EXPECT_TRUE(isLogging(*c, level));
    }
  }
  uint32_t all = 0;
  ASSERT_TRUE(stored("All", all));
  EXPECT_EQ(all, LogLevel::All);
}

// The two values are joined bit by bit: 0 with 8 contains L8 but not L2. Interpreters has no value
// of its own, so 0 with its default 0 lets nothing of L8 through.
TEST_F(LoggerTest, ComponentValuesAddToAll) {
  setSwitch("startLog", 1);
  setSwitch("All", 0);
  setSwitch("ObjInterpreter", 8);
  Logger::createInstance();
  EXPECT_TRUE(isLogging(components::ObjInterpreter, LogLevel::L8));
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L2));
  EXPECT_FALSE(isLogging(components::Interpreters, LogLevel::L8));
  uint32_t written = 1;
  ASSERT_TRUE(stored("Interpreters", written));  // its default, written back
  EXPECT_EQ(written, 0u);
}

// The first isLogging reads at tick 1000001. At 1005000 the value is 4999 old and still 0, and at
// 1005001 it reaches 5000 and the new 1 is read.
TEST_F(LoggerTest, ASwitchChangeIsHonouredAfterFiveSecondsOfTicks) {
  test::DrivenTicks ticks(1000000);
  setSwitch("startLog", 0);
  Logger::createInstance();
  ticks.advance(1);
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
  setSwitch("startLog", 1);
  ticks.advance(4999);
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
  ticks.advance(1);
  EXPECT_TRUE(isLogging(components::ObjInterpreter, LogLevel::L8));
}

TEST_F(LoggerTest, TheLogFileIsTheLocalIdsInTheAllUsersDirectory) {
  Logger::createInstance();
  BasicLogger& logger = BasicLogger::getInstance();
  EXPECT_EQ(logger.path(), env.allUsers().string() + "\\abcd.log");
  EXPECT_EQ(logger.mutexName(), "VRLOG_abcd.log");
  EXPECT_EQ(Logger::logPathText(), env.allUsers().string() + "\\abcd.log");
}

TEST_F(LoggerTest, RecordsFollowTheRegistrySwitches) {
  setSwitch("startLog", 1);
  // The header parts are on by default, so all three are switched off to make the record's text
  // predictable.
  setSwitch("Clocktime_In_Header", 0);
  setSwitch("Proc_Id_In_Header", 0);
  setSwitch("Thread_Id_In_Header", 0);
  Logger::createInstance();
  ASSERT_TRUE(isLogging(components::ObjInterpreter, LogLevel::L8));
  BasicLogger::getInstance().log(components::ObjInterpreter, LogLevel::L8, "first");
  EXPECT_EQ(test::readFile(logFile()), "ObjInterpreter  first\r\n");  // width 15 for this module
}

TEST_F(LoggerTest, CreateOnceDestroyForgets) {
  Logger::createInstance();
  BasicLogger* first = &BasicLogger::getInstance();
  // A second creation must keep the existing logger, because callers may hold references from
  // getInstance.
  Logger::createInstance();
  EXPECT_EQ(&BasicLogger::getInstance(), first);
  Logger::destroyInstance();
  EXPECT_THROW(BasicLogger::getInstance(), Win32Exception);
  // With the Local key in place, the closed gate can only come from the destroyed logger.
  makeLocalKey();
  EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L1));
  Logger::destroyInstance();  // a second destruction is harmless
}

}  // namespace
}  // namespace objstore
