// An administrator switches logging on while the product runs: the running process starts
// writing records within the five seconds of its switch cache, without a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "config/ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "logging/AdminSwitch.h"
#include "logging/LogTestSupport.h"
#include "logging/Logger.h"
#include "platform/Registry.h"
#include "support/ChildRole.h"

namespace objstore {
namespace {

using Clock = std::chrono::steady_clock;

// A running product: asks the gate every 50 ms and writes one record once it opens.
OBJSTORE_CHILD_ROLE(runningProduct) {
  Localize::createInstance(ModuleIdentity::atPath(args.at(0)));
  Logger::createInstance();
  const bool onAtStart = isLogging(components::ObjInterpreter, LogLevel::L8);
  // Written aside and renamed: the parent reads the file as soon as it exists, so it must
  // never see it created but not yet written.
  const std::string ready = args.at(1), part = ready + ".part";
  { std::ofstream(part) << (onAtStart ? "on" : "off"); }
  std::filesystem::rename(part, ready);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (isLogging(components::ObjInterpreter, LogLevel::L8)) {
      // Said at once, so that the parent's measure leaves out this process's end (slow under
      // Wine on a busy machine).
      { std::ofstream(ready + ".on") << "on"; }
      BasicLogger::getInstance().log(components::ObjInterpreter, LogLevel::L8, "switched on from outside");
      Logger::destroyInstance();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 3;
}

class SwitchOnFromOutsideTest : public test::VendorTest {
 protected:
  void SetUp() override { localizeWithVendor(); }
  std::string loggerKey() const { return productKey + "Local\\abcd\\Logger"; }
};

TEST_F(SwitchOnFromOutsideTest, ARunningProcessStartsWritingWithinFiveSeconds) {
  {
    RegistryKey64 key(loggerKey(), true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue("startLog", 0u);
  }
  const auto ready = env.root() / "ready";
  auto product = test::startChild("runningProduct", {(moduleDirectory() / "abcdobjs.dll").string(), ready.string()});
  ASSERT_TRUE(product.running());
  for (int i = 0; i < 400 && !std::filesystem::exists(ready); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(std::filesystem::exists(ready));
  EXPECT_EQ(test::readFile(ready), "off");

  // Timed from when the administrator's tool is done: the change is made by then, and the
  // tool's own start (a process under Wine on a busy machine) is no part of the cache's delay.
  ASSERT_EQ(test::adminSetDword("HKLM\\" + loggerKey(), "startLog", 1), 0);
  const auto switched = Clock::now();
  const auto on = env.root() / "ready.on";
  for (int i = 0; i < 2000 && !std::filesystem::exists(on); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switched).count();
  EXPECT_EQ(product.wait(), 0);
  // The cache holds a value for five seconds from the end of its read; the rest is that
  // read itself and the child's poll.
  EXPECT_LE(waited, 6500);
  const auto records = test::readRecords(env.allUsers() / "abcd.log");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].find("ObjInterpreter  switched on from outside"), std::string::npos) << records[0];
  std::cout << "records started " << waited << " ms after the switch\n";
}

}  // namespace
}  // namespace objstore
