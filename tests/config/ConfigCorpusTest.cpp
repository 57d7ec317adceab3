// The configuration corpus through our reader: each file gives the map the platform's XML
// component gives (in the system's text), or is refused for the expected reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ConfigCorpus.h"
#include "ConfigTestSupport.h"
#include "config/ConfigurationFromTrellis.h"
#include "config/Localize.h"
#include "platform/TextEncoding.h"
#include "support/Trace.h"

namespace objstore {
namespace {

using Map = std::map<std::string, std::string>;

// In document order, as the module makes its map: a later name that becomes the same text wins.
Map inSystemText(const std::vector<std::pair<std::string, std::string>>& utf8) {
  Map result;
  for (const auto& entry : utf8) result[platform::utf8ToAnsi(entry.first)] = platform::utf8ToAnsi(entry.second);
  return result;
}

TEST(ConfigCorpusTest, EveryFileGivesItsExpectedMap) {
  for (const test::CorpusFile& file : test::configCorpus()) {
    OBJSTORE_TRACE(file.name);
    ConfigurationFromTrellis reader;
    const bool read = reader.LoadConfig(file.path.string());
    if (!file.refused.empty()) {
      EXPECT_FALSE(read);
      EXPECT_EQ(failureText(reader.failure()), file.refused) << reader.failureDetail();
    } else {
      EXPECT_TRUE(read) << failureText(reader.failure()) << " " << reader.failureDetail();
      EXPECT_EQ(reader.entries(), inSystemText(file.inOrder));
    }
  }
}

// The vendor identity, hence the registry tree, does not depend on how the file is laid out.
class LayoutTest : public test::VendorTest {};

TEST_F(LayoutTest, APrettyPrintedFileNamesTheSameTreeAsACompactOne) {
  std::string paths[2];
  const char* files[] = {"compact.xml", "pretty-crlf.xml"};
  for (int i = 0; i < 2; ++i) {
    OBJSTORE_TRACE(files[i]);
    std::ifstream in(std::filesystem::path(OBJSTORE_CONFIG_CORPUS) / files[i], std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(xml.empty());
    localizeFor("acmeobjs.dll", xml);
    paths[i] = Localize::getInstance().registryPath(Localize::kScopeLocal);
    EXPECT_TRUE(Localize::getInstance().isTarn(ModuleIdentity()));
    Localize::destroyInstance();
  }
  EXPECT_EQ(paths[0], "Software\\Acme Widgets\\Kry\\Local\\acme\\");
  EXPECT_EQ(paths[1], paths[0]);
}

}  // namespace
}  // namespace objstore
