// Local id, the vendor table, both localisation variants and the process-wide instance.
#include <gtest/gtest.h>

#include <string>

#include "support/Trace.h"
#include "ConfigTestSupport.h"
#include "config/LocalId.h"
#include "config/Localize.h"
#include "config/LocalizeConfig.h"
#include "config/LocalizeLegacy.h"
#include "config/VendorTable.h"
#include "system/Exception.h"
#include "platform/ChildProcess.h"
#include "platform/ErrorCodes.h"
#include "platform/ModuleFile.h"

namespace objstore {
namespace {

// Checks how a module's file name becomes a local id, and how that id and an XML configuration
// decide the vendor, the registry paths, the tarn flag and the devices that match. The id tests
// call the functions directly; the later ones go through Localize, one instance for the process
// that must be created before use and destroyed before another can replace it. Behind it stands a
// configured variant when the configuration is complete, and otherwise LocalizeLegacy, which looks
// up the first two letters in the vendor table. Because that instance is shared state, the
// table-driven tests of it localise anew for every case.
TEST(LocalIdTest, IsTheLowerCasedPrefixBeforeTheComponentName) {
  struct Case {
    const char* path;
    const char* id;
  };
  // Two cuts give the id: the extension from the last dot on, then the last four characters of
  // what is left, whatever they are. So "noextension" loses "sion", and "two.dots.dll" becomes
  // "two.dots" and then "two.".
  const Case cases[] = {
      {"C:\\Program Files\\Vendor\\ABCDwxyz.dll", "abcd"},
      {"/usr/lib/objstore/vlkrobjs.so", "vlkr"},
      {"abcdobjs.dll", "abcd"},
      {"abcd.dll", ""},  // nothing in front of the component name
      {"abc.dll", ""},
      {"ExtraLongPrefixobjs.dll", "extralongprefix"},
      {"noextension", "noexten"},
      {"C:\\dir.with.dots\\AbCdObjs.DLL", "abcd"},
      {"mixed/path\\seps/QRSTobjs.dll", "qrst"},
      {"two.dots.dll", "two."},
      {"\xC4\xD6\xDCxobjs.dll", "\xC4\xD6\xDCx"},  // only A to Z are folded
  };
  for (const Case& c : cases) EXPECT_EQ(localIdFromFileName(c.path), c.id) << c.path;
  // An id holds at most 255 characters: 300 letters stand before the component name, and the first
  // 255 come back, folded.
  EXPECT_EQ(localIdFromFileName(std::string(300, 'A') + "objs.dll"), std::string(255, 'a'));
}

TEST(LocalIdTest, TheBuildsModuleNameGivesItsFamily) {
  EXPECT_EQ(defaultModuleFileName(), std::string(OBJSTORE_MODULE_NAME) + platform::moduleFileExtension());
  // The ".x" takes the place of the platform's extension, which must have no influence on the id.
  EXPECT_EQ(localIdFromFileName(defaultModuleFileName()), localIdFromFileName(OBJSTORE_MODULE_NAME ".x"));
}

TEST(LocalIdTest, TheModuleItselfIsTheTestProgram) {
  std::string path;
  ASSERT_TRUE(ModuleIdentity::self().fileName(path));
  EXPECT_EQ(path, platform::currentExecutablePath());
  std::string id;
  ASSERT_TRUE(GetLocalId(ModuleIdentity::self(), id));
  EXPECT_EQ(id, localIdFromFileName(path));
  ASSERT_TRUE(ModuleIdentity().fileName(path));  // the null handle is the program
  EXPECT_EQ(path, platform::currentExecutablePath());
}

// The handle belongs to no loaded module, so no file name can be found. The answer is false and
// the caller's string stays as it was, not emptied, because an empty id is a valid result of its
// own.
TEST(LocalIdTest, AHandleThatIsNoModuleHasNoId) {
  std::string id = "kept";
  EXPECT_FALSE(GetLocalId(ModuleIdentity(reinterpret_cast<platform::ModuleHandle>(0x10)), id));
  EXPECT_EQ(id, "kept");
}

TEST(VendorTableTest, HoldsTheFixedRows) {
  int generic = 0;
  bool laser = false;
  for (const VendorRow& row : kVendorTable) {
    EXPECT_EQ(std::string(row.code).size(), 2u);
    EXPECT_TRUE(row.tarnFlag == 0 || row.tarnFlag == 1);
    if (std::string(row.code) == "gn") {
      // The order of the two gn rows matters: the count so far picks the expected name, and a
      // lookup that takes the first gn row must find GenericLaser.
      EXPECT_TRUE(std::string(row.registryName) == (generic == 0 ? "GenericLaser" : "GenericScanner"));
      EXPECT_EQ(row.tarnFlag, 1);
      EXPECT_STREQ(row.manufacturer, "Generic");
      ++generic;
    }
    // Several rows may share the code vl; one with the flag is enough.
    if (std::string(row.code) == "vl") laser = laser || row.tarnFlag == 1;
  }
  EXPECT_EQ(generic, 2);
  EXPECT_TRUE(laser);
}

class LocalizeTest : public test::VendorTest {
 protected:
  // Looks the instance up on every call, so it follows a replacement made between two cases. A
  // reference kept across localizeFor() would still point at the earlier object.
  LocalizeBase& made() { return Localize::getInstance().localization(); }
  bool isLegacy() { return dynamic_cast<LocalizeLegacy*>(&made()) != nullptr; }
};

TEST_F(LocalizeTest, GetInstanceBeforeCreateRaises) {
  // Removes whatever instance exists at this point, so that the result doesn't depend on what ran
  // before.
  Localize::destroyInstance();
  EXPECT_FALSE(Localize::created());
  try {
    Localize::getInstance();
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "You must call Localize::createInstance() before calling getInstance()");
    // Code 0 marks a misuse found by the class itself, with no platform error behind it.
    EXPECT_EQ(e.code(), 0);
  }
}

TEST_F(LocalizeTest, TheConfigurationFileNamesTheVendor) {
  localizeWithVendor("ABCDobjs.dll");
  ASSERT_FALSE(isLegacy());
  const Localize& l = Localize::getInstance();
  EXPECT_EQ(l.localId(), "abcd");
  EXPECT_EQ(l.vendorKeyPath(), "Software\\" + vendor);
  EXPECT_EQ(l.productKeyPath(), "Software\\" + vendor + "\\Kry\\");
  EXPECT_EQ(l.registryPath(0), "Software\\" + vendor + "\\Kry\\Local\\abcd\\");
  EXPECT_EQ(l.registryPath(1), "Software\\" + vendor + "\\Kry\\Shared\\");
  // Only scopes 0 and 1 have a path of their own. Other numbers, negative ones included, give one
  // fixed path without the vendor in it instead of raising.
  for (int32_t scope : {2, -1, 99}) EXPECT_EQ(l.registryPath(scope), "Software\\VorlentTemp\\temp");
  EXPECT_EQ(made().modulePath(), (moduleDirectory() / "ABCDobjs.dll").string());
}

TEST_F(LocalizeTest, AFourCharacterModuleNameGivesAnEmptyId) {
  localizeFor("abcd.dll", test::vendorConfig(vendor, "A", "A", nullptr));
  EXPECT_EQ(Localize::getInstance().localId(), "");
  // The empty id still gets its separator, so the path ends in two backslashes.
  EXPECT_EQ(Localize::getInstance().registryPath(0), "Software\\" + vendor + "\\Kry\\Local\\\\");
}

TEST_F(LocalizeTest, AnIncompleteConfigurationFallsBackToTheTable) {
  // The configuration counts only when VendorRegistryName, ManufacturerPrefix and Manufacturer are
  // all there. The second to fourth texts each leave out one of them.
  const std::string incomplete[] = {
      "",  // no file
      "<config><ManufacturerPrefix>a</ManufacturerPrefix><Manufacturer>b</Manufacturer></config>",
      "<config><VendorRegistryName>v</VendorRegistryName><Manufacturer>b</Manufacturer></config>",
      "<config><VendorRegistryName>v</VendorRegistryName><ManufacturerPrefix>a</ManufacturerPrefix></config>",
      "<config><VendorRegistryName>v</VendorRegistryName>",  // not well-formed
      "<other/>",
  };
  for (const std::string& xml : incomplete) {
    OBJSTORE_TRACE(xml);
    localizeFor("gnxxobjs.dll", xml);
    EXPECT_TRUE(isLegacy());
    EXPECT_EQ(made().vendorRegistryName(), "GenericLaser");  // the first gn row
  }
}

TEST_F(LocalizeTest, TheTableChoosesByTheFirstTwoLetters) {
  struct Case {
    const char* module;
    const char* vendor;
    bool tarn;
  };
  // The name comes from the first row of the code, but the flag from any of its rows, which is why
  // tq is true here. An id of one letter, as from "xobjs.dll", finds no row and gets the same
  // default as an unknown code.
  const Case cases[] = {
      {"gnabobjs.dll", "GenericLaser", true},
      {"VLKRobjs.dll", "Vorlent Laser", true},
      {"viabobjs.dll", "Vorlent Inkjet", false},
      {"tqabobjs.dll", "Tessaro Imaging", true},  // a later row of the code has the flag
      {"kvabobjs.dll", "Korvane Office", false},
      {"xyabobjs.dll", "Vorlent Tools", false},  // no row
      {"xobjs.dll", "Vorlent Tools", false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.module);
    localizeFor(c.module, "");
    ASSERT_TRUE(isLegacy());
    EXPECT_EQ(made().vendorRegistryName(), c.vendor);
    EXPECT_EQ(Localize::getInstance().isTarn(made().module()), c.tarn);
  }
}

TEST_F(LocalizeTest, TarnIsExactlyOneInTheConfiguration) {
  struct Case {
    const char* tarn;
    bool expected;
  };
  // White space around text is not part of the value, as for the platform's XML component:
  // a value of "1 " needs CDATA.
  const Case cases[] = {{nullptr, false}, {"1", true},  {"\n    1\n  ", true}, {"<![CDATA[1 ]]>", false},
                        {"0", false},     {"", false}, {"true", false}};
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.tarn ? c.tarn : "(none)");
    localizeFor("abcdobjs.dll", test::vendorConfig(vendor, "ABCD", "Abcd", c.tarn));
    ASSERT_FALSE(isLegacy());
    // The same identity is passed in every case, so only the configuration can make the answers
    // differ.
    EXPECT_EQ(Localize::getInstance().isTarn(ModuleIdentity()), c.expected);
  }
}

TEST_F(LocalizeTest, CreateInstanceKeepsTheFirstUntilDestroyed) {
  localizeWithVendor();
  Localize* first = &Localize::getInstance();
  // Has no effect while an instance exists: no error, and the new module name is ignored. The
  // checks below prove it by address and by id.
  Localize::createInstance(ModuleIdentity::atPath("xyzwobjs.dll"));
  EXPECT_EQ(&Localize::getInstance(), first);
  EXPECT_EQ(Localize::getInstance().localId(), "abcd");
  // From here on the pointer in first is dangling and must not be used.
  Localize::destroyInstance();
  Localize::createInstance(ModuleIdentity::atPath("xyzwobjs.dll"));
  EXPECT_EQ(Localize::getInstance().localId(), "xyzw");
}

// The failure comes from the configured variant's constructor and is passed on; it doesn't lead to
// the table as an incomplete configuration does. Nothing half-made may stay behind, or created()
// would answer true.
TEST_F(LocalizeTest, AModuleWithoutAFileNameMakesNoInstance) {
  Localize::destroyInstance();
  try {
    Localize::createInstance(ModuleIdentity(reinterpret_cast<platform::ModuleHandle>(0x10)));
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "LocalizeConfig::LocalizeConfig(): GetModuleFileName failed");
    EXPECT_EQ(e.code(), 0);
  }
  EXPECT_FALSE(Localize::created());
}

TEST_F(LocalizeTest, LongVendorNamesAreCutAt255) {
  localizeFor("abcdobjs.dll", test::vendorConfig(std::string(300, 'v'), "A", "A", nullptr));
  const Localize& l = Localize::getInstance();
  // "Software\" takes 9 of the 255 characters, which leaves 246 for the vendor. The longer paths
  // are cut at the same length without an error, so the parts after the vendor find no room.
  EXPECT_EQ(l.vendorKeyPath(), "Software\\" + std::string(246, 'v'));
  EXPECT_EQ(l.productKeyPath().size(), 255u);
  EXPECT_EQ(l.registryPath(0).size(), 255u);
}

TEST_F(LocalizeTest, LegacyDevicesMatchByFamily) {
  struct Case {
    const char* module;
    const char* device;
    bool expected;
  };
  // A device matches when a row of the module's code names it and that row's flag equals the
  // module's own. For tqab the flag is set, so "Tessaro Pro 7" matches through the flagged row,
  // while "Tessaro 7" is named only by the other one. A code without rows matches nothing.
  const Case cases[] = {
      {"vlkrobjs.dll", "Halvox LX-200", true},
      {"vlkrobjs.dll", "Vorlent LX-200", true},  // a vl row with the flag
      {"vlkrobjs.dll", "Inkora 5", false},       // an inkjet row: flag differs
      {"viabobjs.dll", "Inkora 5", true},
      {"viabobjs.dll", "Halvox LX-200", false},
      {"gnxxobjs.dll", "Anything", true},
      {"gnxxobjs.dll", "Tessaro Office 9", false},  // the partner's brand alone
      {"gnxxobjs.dll", "Tessaro Generic 9", true},
      {"gnxxobjs.dll", "Tessaro 9:Printer", true},
      {"tqabobjs.dll", "Tessaro Pro 7", true},
      {"tqabobjs.dll", "Tessaro 7", false},  // only the row without the flag names it
      {"tqabobjs.dll", "Korvane 7", false},
      {"xyabobjs.dll", "Halvox LX-200", false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(std::string(c.module) + " / " + c.device);
    localizeFor(c.module, "");
    EXPECT_EQ(Localize::getInstance().matchesDevice(c.device), c.expected);
  }
}

TEST_F(LocalizeTest, ConfiguredDevicesMatchByPrefixAndManufacturer) {
  struct Case {
    const char* prefix;
    const char* manufacturer;
    const char* tarn;
    const char* device;
    bool expected;
  };
  // The module is abcdobjs.dll throughout, so the family rules for VL and GN must come from the
  // configured prefix and not from the file name.
  const Case cases[] = {
      {"VLKR", "Vorlent", "1", "Halvox 1", true},
      {"VLKR", "Vorlent", nullptr, "Halvox 1", false},  // the laser rule needs the flag
      {"VLKR", "Vorlent", nullptr, "Vorlent 1", true},  // the manufacturer, whatever the flag
      {"GNab", "Generic", "1", "Tessaro 3", false},
      {"GNab", "Generic", "1", "Other 3", true},
      {"ABCD", "Abcd Works", "1", "abcd works 2", false},  // case-sensitive
      {"ABCD", "Abcd Works", "1", "Abcd Works 2", true},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(std::string(c.prefix) + " / " + c.device);
    localizeFor("abcdobjs.dll", test::vendorConfig(vendor, c.prefix, c.manufacturer, c.tarn));
    ASSERT_FALSE(isLegacy());
    EXPECT_EQ(Localize::getInstance().matchesDevice(c.device), c.expected);
  }
}

}  // namespace
}  // namespace objstore
