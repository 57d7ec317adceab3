// What an administrator writes with the platform's reg command (in the 64-bit view, where
// a 32-bit process under emulation keeps its keys) is what Settings reads, and back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ConfigTestSupport.h"
#include "config/Settings.h"
#include "platform/ChildProcess.h"

namespace objstore {
namespace {

// The 32-bit reg.exe that this 32-bit test process starts; /reg:64 reaches the 64-bit view.
int reg(std::vector<std::string> args) {
  args.push_back("/reg:64");
  platform::ChildProcess child;
  if (!child.start("C:\\windows\\system32\\reg.exe", args)) return -1;
  return child.wait();
}

class RegCommandTest : public test::VendorTest {
 protected:
  void SetUp() override { localizeWithVendor(); }
  std::string loggerKey() const { return "HKLM\\" + productKey + "Local\\abcd\\Logger"; }
};

TEST_F(RegCommandTest, ValuesThatRegAddWroteAreReadBySettings) {
  ASSERT_EQ(reg({"add", loggerKey(), "/v", "startLog", "/t", "REG_DWORD", "/d", "7", "/f"}), 0);
  ASSERT_EQ(reg({"add", loggerKey(), "/v", "LogName", "/t", "REG_SZ", "/d", "written by reg", "/f"}), 0);
  Settings settings;
  EXPECT_TRUE(settings.localKeyExists());
  uint32_t value = 0;
  EXPECT_TRUE(settings.getDwordOrDefault("Logger", "startLog", value, 1, Settings::kLocal));
  EXPECT_EQ(value, 7u);
  std::string text;
  EXPECT_TRUE(settings.getString("Logger", "LogName", text, Settings::kLocal));
  EXPECT_EQ(text, "written by reg");
}

TEST_F(RegCommandTest, DefaultsThatSettingsWroteAreSeenByRegQuery) {
  ASSERT_EQ(reg({"add", loggerKey(), "/f"}), 0);
  EXPECT_EQ(reg({"query", loggerKey(), "/v", "Proc_Id_In_Header"}), 1);
  uint32_t value = 0;
  ASSERT_TRUE(Settings().getDwordOrDefault("Logger", "Proc_Id_In_Header", value, 1, Settings::kLocal));
  EXPECT_EQ(reg({"query", loggerKey(), "/v", "Proc_Id_In_Header"}), 0);
}

}  // namespace
}  // namespace objstore
