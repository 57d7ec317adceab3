// ConfigurationFromTrellis: which element is read and what becomes an entry.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/Trace.h"
#include "ConfigTestSupport.h"
#include "config/ConfigurationFromTrellis.h"

namespace objstore {
namespace {

using Map = std::map<std::string, std::string>;

// Checks which files ConfigurationFromTrellis accepts and how it flattens their XML into a map
// from names to text. The table tests go through load, which writes the text to a real file and
// reads it with a new reader, so nothing carries over from one case to the next. The test of
// lookup and failed loads keeps a single reader on purpose, because there the state between loads
// is what matters.
class ConfigurationTest : public ::testing::Test {
 protected:
  // Loads the text from a file; the map it gave, or nothing when LoadConfig answered false.
  bool load(const std::string& xml, Map* entries) {
    const auto file = env.root() / "communicationconfig.xml";
    test::writeFile(file, xml);
    ConfigurationFromTrellis reader;
    const bool ok = reader.LoadConfig(file.string());
    *entries = reader.entries();
    return ok;
  }

  test::TestEnvironment env;
};

// The element is found by its full name in document order, at any depth: n:config is passed over
// in favour of the config inside it. A config within the chosen one is an ordinary entry.
TEST_F(ConfigurationTest, ReadsTheChildrenOfTheFirstConfigElement) {
  struct Case {
    const char* label;
    const char* xml;
    Map expected;
  };
  // The text of a child is joined from everything below it: x, y, z, the CDATA text <w>, & and
  // &#65; give xyz<w>&A. White space is trimmed at both ends but kept inside, and a CDATA section
  // directly in config keeps even a lone blank. Loose text shares the key #text, so the later
  // "more" replaces "loose". An external entity gives an empty value, yet the file still loads.
  const Case cases[] = {
      {"root", "<config><A>1</A><B>two</B></config>", {{"A", "1"}, {"B", "two"}}},
      {"nested and declared",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<outer><mid><config>\n  <A>1</A>\n</config></mid></outer>",
       {{"A", "1"}}},
      {"later duplicate wins", "<config><A>first</A><A>second</A></config>", {{"A", "second"}}},
      {"empty child", "<config><Empty/><Also></Also></config>", {{"Empty", ""}, {"Also", ""}}},
      {"all text inside a child", "<config><A>x<b>y</b>z<![CDATA[<w>]]>&amp;&#65;</A></config>", {{"A", "xyz<w>&A"}}},
      {"white space around a value is not part of it", "<config><A>  spaced  out \n</A></config>",
       {{"A", "spaced  out"}}},
      {"only the first config", "<r><config><A>1</A></config><config><B>2</B></config></r>", {{"A", "1"}}},
      {"config inside config is an entry", "<config><config>inner</config></config>", {{"config", "inner"}}},
      {"comments and instructions give nothing", "<config><!-- c --><?pi data?><A>1</A><!--d--></config>",
       {{"A", "1"}}},
      {"text directly inside config", "<config>loose<A>1</A> more </config>", {{"#text", "more"}, {"A", "1"}}},
      {"a CDATA section directly inside", "<config><![CDATA[ ]]><A>1</A></config>",
       {{"#cdata-section", " "}, {"A", "1"}}},
      {"attributes are not entries", "<config k=\"v\"><A x=\"y\">1</A></config>", {{"A", "1"}}},
      {"names keep their prefix", "<n:config xmlns:n=\"u\"><config><n:A>1</n:A></config></n:config>",
       {{"n:A", "1"}}},
      {"internal entity", "<!DOCTYPE config [<!ENTITY e \"expanded\">]><config><A>&e;</A></config>",
       {{"A", "expanded"}}},
      {"an external entity is never loaded",
       "<!DOCTYPE config [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><config><A>&x;</A></config>", {{"A", ""}}},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.label);
    Map entries;
    EXPECT_TRUE(load(c.xml, &entries));
    EXPECT_EQ(entries, c.expected);
  }
}

TEST_F(ConfigurationTest, RefusesFilesWithoutAUsableConfigElement) {
  // A file is refused when it is not well-formed or when its config gives no entry at all. An
  // empty child is enough to be accepted, as the table above shows, but white space and comments
  // are not. In the last row a control character after the root element breaks the XML.
  const char* refused[] = {
      "",
      "<config><A>1</A>",                          // not well-formed
      "<config><A>1</A></config><trailing/>",      // two roots
      "<config><A>1</B></config>",                 // mismatched
      "<other><A>1</A></other>",                   // no config
      "<Config><A>1</A></Config>",                 // the name is case-sensitive
      "<config/>",                                 // no children
      "<config>\n  \t\r\n</config>",               // whitespace only
      "<config><!-- only a comment --></config>",  // comments give no entry
      "<config><A>1</A></config>\x01",
  };
  for (const char* xml : refused) {
    OBJSTORE_TRACE(xml);
    // load overwrites this with the reader's own map, so finding it empty shows that a refused
    // file leaves no partial entries in a new reader.
    Map entries{{"x", "y"}};
    EXPECT_FALSE(load(xml, &entries));
    EXPECT_TRUE(entries.empty());
  }
}

TEST_F(ConfigurationTest, AMissingFileIsFalseAndLookupIsExact) {
  ConfigurationFromTrellis reader;
  EXPECT_FALSE(reader.LoadConfig((env.root() / "absent.xml").string()));
  EXPECT_EQ(reader.failure(), ConfigurationFromTrellis::Failure::kMissing);
  const auto directory = env.root() / "directory.xml";
  std::filesystem::create_directory(directory);
  EXPECT_FALSE(reader.LoadConfig(directory.string()));
  EXPECT_EQ(reader.failure(), ConfigurationFromTrellis::Failure::kDirectory);
  const auto file = env.root() / "c.xml";
  test::writeFile(file, "<config><VendorRegistryName>V</VendorRegistryName><E/></config>");
  ASSERT_TRUE(reader.LoadConfig(file.string()));
  std::string value = "kept";
  EXPECT_FALSE(reader.lookup("vendorregistryname", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(reader.lookup("VendorRegistryName", value));
  EXPECT_EQ(value, "V");
  EXPECT_TRUE(reader.lookup("E", value));
  EXPECT_EQ(value, "");
  // A failed load leaves what an earlier one read.
  test::writeFile(file, "<config>");
  EXPECT_FALSE(reader.LoadConfig(file.string()));
  EXPECT_TRUE(reader.lookup("VendorRegistryName", value));
}

// A child's text is made without recursion: a value nested about as deep as the largest
// file read (1 MiB) allows reads like a flat one, with a blank where white space between
// children was left out.
TEST_F(ConfigurationTest, DeepNestingIsReadWithoutRecursion) {
  // Each level costs 7 characters, 3 for <b> and 4 for </b>, so 140000 levels take 980000 bytes,
  // just under the 1048576 of 1 MiB. Raising the depth to 150000 would pass that limit. A reader
  // that called itself once per level could run out of stack here.
  const size_t depth = 140000;
  std::string xml = "<config><A>";
  for (size_t i = 0; i < depth; ++i) xml += "<b>";
  xml += "x";
  for (size_t i = 0; i < depth; ++i) xml += "</b>";
  xml += "\n<c>y</c></A></config>";
  Map entries;
  ASSERT_TRUE(load(xml, &entries));
  EXPECT_EQ(entries, (Map{{"A", "x y"}}));
}

}  // namespace
}  // namespace objstore

namespace objstore {
namespace {

// Parameter entities count, but nothing external is ever read: a DTD, a parameter entity or
// a general entity the file names, that exists on disk and would give "from-disk", gives
// nothing, and the declarations after it still count.
TEST_F(ConfigurationTest, ExternalDefinitionsOnDiskAreNeverRead) {
  const std::string dtd = (env.root() / "defs.dtd").string(), text = (env.root() / "value.txt").string();
  test::writeFile(dtd, "<!ENTITY v \"from-disk\"><!ENTITY w \"from-disk\">");
  test::writeFile(text, "from-disk");
  struct Case {
    const char* label;
    std::string xml;
    Map expected;
  };
  const Case cases[] = {
      {"external DTD", "<!DOCTYPE config SYSTEM \"" + dtd + "\"><config><A>&v;</A><B>b</B></config>",
       {{"A", ""}, {"B", "b"}}},
      {"external DTD as a URL", "<!DOCTYPE config SYSTEM \"file://" + dtd + "\"><config><A>&v;</A></config>",
       {{"A", ""}}},
      {"external parameter entity",
       "<!DOCTYPE config [<!ENTITY % ext SYSTEM \"" + dtd + "\"> %ext; <!ENTITY w \"inner\">]>"
       "<config><A>&w;</A></config>",
       {{"A", "inner"}}},
      {"external parameter entity, standalone",
       "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE config [<!ENTITY % ext SYSTEM \"" + dtd +
           "\"> %ext; <!ENTITY w \"inner\">]><config><A>&w;</A></config>",
       {{"A", "inner"}}},
      {"external general entity",
       "<!DOCTYPE config [<!ENTITY t SYSTEM \"" + text + "\">]><config><A>&t;</A></config>", {{"A", ""}}},
      {"internal parameter entity declaring an entity",
       "<!DOCTYPE config [<!ENTITY % p \"<!ENTITY v 'pv'>\"> %p;]><config><A>&v;</A></config>", {{"A", "pv"}}},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.label);
    Map entries;
    EXPECT_TRUE(load(c.xml, &entries));
    EXPECT_EQ(entries, c.expected);
  }
  // What an unread parameter entity could have defined is still an error when used.
  Map entries;
  EXPECT_FALSE(load("<!DOCTYPE config [<!ENTITY % ext SYSTEM \"" + dtd + "\"> %ext;]><config><A>&v;</A></config>",
                    &entries));
}

}  // namespace
}  // namespace objstore
