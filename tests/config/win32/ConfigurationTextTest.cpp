// Configuration values in the system's ANSI code page: a vendor name with a non-ASCII letter
// names the same registry key as the products that read it with the ANSI calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "../ConfigTestSupport.h"
#include "config/ConfigurationFromTrellis.h"

namespace objstore {
namespace {

// What the ANSI calls make of the text: the oracle, independent of any UTF-8.
std::string inAnsiCodePage(const wchar_t* text) {
  char buffer[256];
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : std::string();
}

TEST(ConfigurationTextTest, UtfEightFromTheFileBecomesTheAnsiCodePage) {
  test::TestEnvironment env;
  const std::string utf8 = "V\xC3\xB6rlent Laser";  // "Vörlent Laser"
  const std::string ansi = inAnsiCodePage(L"V\u00f6rlent Laser");
  if (ansi == utf8) GTEST_SKIP() << "the active code page is UTF-8 here: nothing to convert";
  const auto file = env.root() / "communicationconfig.xml";
  test::writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><VendorRegistryName>" + utf8 +
                            "</VendorRegistryName></config>");
  ConfigurationFromTrellis reader;
  ASSERT_TRUE(reader.LoadConfig(file.string()));
  std::string value;
  ASSERT_TRUE(reader.lookup("VendorRegistryName", value));
  EXPECT_EQ(value, ansi) << "code page " << GetACP();
}

// A windows-1252 file with the letters of 0x80-0x9F and 0xE0-0xFF: each the character that
// code page gives it, in the ANSI code page.
TEST(ConfigurationTextTest, AWindows1252FileReadsAsItsCharactersInTheAnsiCodePage) {
  test::TestEnvironment env;
  const auto file = env.root() / "communicationconfig.xml";
  test::writeFile(file,
                  "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<config>\r\n  <VendorRegistryName>\r\n"
                  "    \x80 \x8A\x9F \xE0\xE9\xFF\r\n  </VendorRegistryName>\r\n</config>\r\n");
  ConfigurationFromTrellis reader;
  ASSERT_TRUE(reader.LoadConfig(file.string()));
  std::string value;
  ASSERT_TRUE(reader.lookup("VendorRegistryName", value));
  EXPECT_EQ(value, inAnsiCodePage(L"\u20ac \u0160\u0178 \u00e0\u00e9\u00ff")) << "code page " << GetACP();
}

}  // namespace
}  // namespace objstore
