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

}  // namespace
}  // namespace objstore
