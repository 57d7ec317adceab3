// Configuration values natively: the system's text is UTF-8, so what the file holds is kept.
#include <gtest/gtest.h>

#include <string>

#include "../ConfigTestSupport.h"
#include "config/ConfigurationFromTrellis.h"

namespace objstore {
namespace {

TEST(ConfigurationTextTest, UtfEightFromTheFileIsKept) {
  test::TestEnvironment env;
  const std::string utf8 = "V\xC3\xB6rlent Laser";  // "Vörlent Laser"
  const auto file = env.root() / "communicationconfig.xml";
  test::writeFile(file,
                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><config><VendorRegistryName>V\xF6rlent Laser"
                  "</VendorRegistryName></config>");
  ConfigurationFromTrellis reader;
  ASSERT_TRUE(reader.LoadConfig(file.string()));
  std::string value;
  ASSERT_TRUE(reader.lookup("VendorRegistryName", value));
  EXPECT_EQ(value, utf8);  // a Latin-1 file reads as UTF-8 too
}

// A windows-1252 file with the letters of 0x80-0x9F and 0xE0-0xFF: each the character that
// code page gives it, in UTF-8; 0x81, which the code page leaves undefined, as U+0081.
TEST(ConfigurationTextTest, AWindows1252FileReadsAsItsCharactersInUtfEight) {
  test::TestEnvironment env;
  const auto file = env.root() / "communicationconfig.xml";
  test::writeFile(file,
                  "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<config>\r\n  <VendorRegistryName>\r\n"
                  "    \x80 \x81 \x8A\x9F \xE0\xE9\xFF\r\n  </VendorRegistryName>\r\n</config>\r\n");
  ConfigurationFromTrellis reader;
  ASSERT_TRUE(reader.LoadConfig(file.string()));
  std::string value;
  ASSERT_TRUE(reader.lookup("VendorRegistryName", value));
  // U+20AC, U+0081, U+0160 U+0178, U+00E0 U+00E9 U+00FF
  EXPECT_EQ(value, "\xE2\x82\xAC \xC2\x81 \xC5\xA0\xC5\xB8 \xC3\xA0\xC3\xA9\xC3\xBF");
}

// Another spelling of a name the platform's component refuses (cp1252, latin2) is refused
// here too, although iconv knows it: the same file reads the same on both builds.
TEST(ConfigurationTextTest, OnlyTheComponentsNamesOfACharacterSetAreRead) {
  test::TestEnvironment env;
  const auto file = env.root() / "communicationconfig.xml";
  for (const char* name : {"cp1252", "latin2", "koi8-r", "Shift_JIS", "windows-874"}) {
    test::writeFile(file, std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?><config><A>x</A></config>");
    ConfigurationFromTrellis reader;
    EXPECT_FALSE(reader.LoadConfig(file.string())) << name;
    EXPECT_EQ(reader.failure(), ConfigurationFromTrellis::Failure::kUnknownEncoding) << name;
  }
}

}  // namespace
}  // namespace objstore
