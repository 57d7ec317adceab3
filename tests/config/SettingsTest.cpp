// BasicSettings64 and Settings on the module's registry tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <string>

#include "ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"
#include "system/Exception.h"
#include "platform/Environment.h"
#include "platform/ErrorCodes.h"
#include "platform/ModuleFile.h"
#include "platform/SystemError.h"
#include "system/OsVersion.h"

namespace objstore {
namespace {

using platform::localMachineKey;

// The tests put this value in the last-error slot before a call. If it is still there afterwards,
// the call did not touch the slot.
constexpr int32_t kSentinel = 0x5A5A;
constexpr int32_t kLocal = BasicSettings64::kLocal;
constexpr int32_t kShared = BasicSettings64::kShared;

// Tests start with the localisation in place, which constructing a Settings requires, but with no
// local key. A test that needs the product tree calls makeLocalKey() itself, so the behaviour
// without a tree can be checked too.
class SettingsTest : public test::VendorTest {
 protected:
  void SetUp() override { localizeWithVendor(); }

  // productKey ends in a backslash, and so does the result, so sub-key names are appended
  // directly: localKey() + "Tree".
  std::string localKey() const { return productKey + "Local\\abcd\\"; }
  // The key object is closed when the function ends; the key it created stays in the registry.
  void makeLocalKey() { RegistryKey64 key(localKey(), true, localMachineKey(), RegistryKey64::kWriteAccess); }
  // The stored REG_DWORD at hive-relative path, or nothing when there is none.
  bool storedDword(const std::string& path, const std::string& name, uint32_t& value) {
    // This reads through RegistryKey64 rather than Settings, so a test can check where a value
    // really landed. A key that cannot be opened raises, which counts as "no value" here.
    try {
      RegistryKey64 key(path, false, localMachineKey(), RegistryKey64::kReadAccess);
      return key.getValue(name, value);
    } catch (const Win32Exception&) {
      return false;
    }
  }
};

TEST_F(SettingsTest, ScopePathsComeFromTheLocalisation) {
  Settings settings;
  std::string path;
  EXPECT_EQ(settings.scopePath(path, kLocal), localKey());
  EXPECT_EQ(path, localKey());
  EXPECT_EQ(settings.scopePath(path, kShared), productKey + "Shared\\");
  // The temporary path has no trailing backslash, unlike the other two. A sub-key name is
  // therefore joined straight to "temp": the sub-key Probe1 would be the key tempProbe1.
  EXPECT_EQ(settings.scopePath(path, 2), "Software\\VorlentTemp\\temp");
  EXPECT_EQ(settings.rootPath(), productKey);
  EXPECT_EQ(settings.localIdPath(), "abcd\\");
}

// With no local id there is nothing to tell the scopes apart, so 0, 1 and 2 share the root, which
// gets the backslash it lacks. With a local id, scope 0 is the Local branch and other numbers,
// such as 7, fall to Shared. The base class has no temporary path as Settings has for scope 2.
TEST(BasicSettings64Test, AnEmptyLocalIdPathUsesTheRootForEveryScope) {
  BasicSettings64 bare("Software\\V\\Kry", "", localMachineKey());
  std::string path;
  for (int32_t scope : {0, 1, 2}) EXPECT_EQ(bare.scopePath(path, scope), "Software\\V\\Kry\\") << scope;
  BasicSettings64 family("Software\\V\\Kry\\", "abcd", localMachineKey());
  EXPECT_EQ(family.scopePath(path, 0), "Software\\V\\Kry\\Local\\abcd\\");
  EXPECT_EQ(family.scopePath(path, 1), "Software\\V\\Kry\\Shared\\");
  EXPECT_EQ(family.scopePath(path, 7), "Software\\V\\Kry\\Shared\\");
}

TEST_F(SettingsTest, TheLocalKeyFlagFollowsTheKey) {
  Settings before;
  EXPECT_FALSE(before.localKeyExists());
  // The refresh answers a code rather than a flag: kErrorInternalError while the key is missing, 0
  // once it is there.
  EXPECT_EQ(before.refreshLocalKeyExists(), platform::kErrorInternalError);
  makeLocalKey();
  EXPECT_FALSE(before.localKeyExists());  // set at construction and refresh only
  EXPECT_EQ(before.refreshLocalKeyExists(), 0);
  EXPECT_TRUE(before.localKeyExists());
  EXPECT_TRUE(Settings().localKeyExists());
}

TEST_F(SettingsTest, DefaultsAreNeverWrittenIntoATreeThatDoesNotExist) {
  Settings settings;
  // The outputs start with recognisable contents, so that a failed call which still wrote to them
  // would show.
  uint32_t number = 77;
  std::string text = "kept";
  Data bytes(3, 0xAA);
  EXPECT_FALSE(settings.getDwordOrDefault("Logger", "startLog", number, 5, kLocal));
  EXPECT_FALSE(settings.getStringOrDefault("Logger", "name", text, "d", kLocal));
  EXPECT_FALSE(settings.getBinaryOrDefault("Logger", "blob", bytes, Data(1, 1), kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
  EXPECT_EQ(number, 77u);
  // Even the vendor key is absent: the refused defaults left no empty parent keys behind.
  EXPECT_FALSE(test::registryKeyExists(vendorKey));
}

// The temporary key lies outside the product's tree: a value there still needs the tree.
TEST_F(SettingsTest, TheTemporaryScopeAlsoNeedsTheProductTree) {
  Settings settings;
  const std::string probe = env.uniqueName("Probe");
  // A plain write needs no product tree, as no local key has been made here. The value 3 is then
  // present, yet the read with a default below still fails and leaves its output at 0.
  ASSERT_TRUE(settings.setDword(probe, "v", 3, 2));
  uint32_t value = 0;
  EXPECT_FALSE(settings.getDwordOrDefault(probe, "v", value, 5, 2));
  EXPECT_EQ(value, 0u);
  // The plain read finds the same value, so the demand for the tree belongs to the OrDefault calls
  // and not to reading as such.
  EXPECT_TRUE(settings.getDword(probe, "v", value, 2));
  test::purgeRegistryTree("Software\\VorlentTemp\\temp" + probe);
  // The shared parent goes too once no one else's key is in it (a key with sub-keys stays).
  platform::regDeleteKey(localMachineKey(), "Software\\VorlentTemp",
                         isRunningUnderWow64() ? platform::kKeyWow64_64Key : 0);
}

// The logger's read: Local scope, sub-key Logger, for the local id abcd.
TEST_F(SettingsTest, AMissingValueGetsItsDefaultWrittenAndIsReadAfterwards) {
  // Without this key the defaults below would be refused instead of written.
  makeLocalKey();
  Settings settings;
  uint32_t value = 0;
  EXPECT_TRUE(settings.getDwordOrDefault("Logger", "startLog", value, 5, kLocal));
  EXPECT_EQ(value, 5u);
  uint32_t stored = 0;
  // The path is spelled out in full instead of taken from localKey(), so that a mistake in that
  // helper cannot hide a value stored in the wrong place.
  ASSERT_TRUE(storedDword("Software\\" + vendor + "\\Kry\\Local\\abcd\\Logger", "startLog", stored));
  EXPECT_EQ(stored, 5u);
  EXPECT_TRUE(settings.setDword("Logger", "startLog", 9, kLocal));
  // The default is still 5, so the 9 can come from the store alone: a value that exists is not
  // replaced by its default.
  EXPECT_TRUE(settings.getDwordOrDefault("Logger", "startLog", value, 5, kLocal));
  EXPECT_EQ(value, 9u);

  std::string text;
  // Only the local key was made beforehand, and that is enough for a default in the Shared scope;
  // the key Names is created by the write.
  EXPECT_TRUE(settings.getStringOrDefault("Names", "who", text, "default text", kShared));
  EXPECT_EQ(text, "default text");
  EXPECT_TRUE(settings.setString("Names", "who", "stored text", kShared));
  EXPECT_TRUE(settings.getStringOrDefault("Names", "who", text, "default text", kShared));
  EXPECT_EQ(text, "stored text");

  Data bytes;
  const uint8_t raw[] = {1, 2, 3};
  EXPECT_TRUE(settings.getBinaryOrDefault("Blobs", "b", bytes, Data(raw, 3), kLocal));
  ASSERT_EQ(bytes.size(), 3u);
  EXPECT_EQ(bytes.data()[2], 3);
  // The output begins longer than the stored value. It must come back with 3 bytes, not with 5 of
  // which the first 3 were overwritten.
  Data again(5, 0xEE);
  EXPECT_TRUE(settings.getBinary("Blobs", "b", again, kLocal));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again.data()[0], 1);
}

TEST_F(SettingsTest, ReadFailuresSetTheLastErrorAsTheirCauseSays) {
  makeLocalKey();
  Settings settings;
  // This write also creates the key S, so that the reads of "missing" below fail for want of the
  // value and not of the key.
  ASSERT_TRUE(settings.setString("S", "text", "abc", kLocal));
  uint32_t number = 0;
  std::string text;
  Data bytes;

  platform::setLastError(kSentinel);
  EXPECT_FALSE(settings.getDword("S", "missing", number, kLocal));
  EXPECT_EQ(platform::lastError(), kSentinel);  // a missing value alone touches nothing
  EXPECT_FALSE(settings.getString("S", "missing", text, kLocal));
  EXPECT_EQ(platform::lastError(), kSentinel);
  EXPECT_FALSE(settings.getBinary("S", "missing", bytes, kLocal));
  // Binary reads differ from the other two here: a missing value does set the last error. Callers
  // cannot treat the three getters alike when they look at the code.
  EXPECT_EQ(platform::lastError(), platform::kErrorNotFound);

  platform::setLastError(kSentinel);
  EXPECT_FALSE(settings.getDword("S", "text", number, kLocal));
  EXPECT_EQ(platform::lastError(), 0);  // the type error carries code 0

  platform::setLastError(kSentinel);
  EXPECT_FALSE(settings.getDword("NoSuchKey", "x", number, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
}

TEST_F(SettingsTest, ListValueNamesNeedsASubKey) {
  makeLocalKey();
  Settings settings;
  ASSERT_TRUE(settings.setDword("List", "one", 1, kLocal));
  ASSERT_TRUE(settings.setDword("List", "two", 2, kLocal));
  std::list<std::string> names;
  platform::setLastError(kSentinel);
  // An empty sub-key is refused before anything is looked up, so neither the list nor the last
  // error changes. The key "Absent" below is looked up, and its failure leaves a code.
  EXPECT_FALSE(settings.listValueNames("", names, kLocal));
  EXPECT_EQ(platform::lastError(), kSentinel);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(settings.listValueNames("List", names, kLocal));
  // The order in which the names are listed is not part of what is tested, so it is removed before
  // comparing.
  names.sort();
  EXPECT_EQ(names, (std::list<std::string>{"one", "two"}));
  EXPECT_FALSE(settings.listValueNames("Absent", names, kLocal));
  EXPECT_EQ(platform::lastError(), platform::kErrorFileNotFound);
}

TEST_F(SettingsTest, RemoveValueAnswersTheCode) {
  makeLocalKey();
  Settings settings;
  ASSERT_TRUE(settings.setDword("R", "v", 1, kLocal));
  // The result is the error code itself, 0 for success, so EXPECT_TRUE would read it backwards. A
  // missing value and a missing key answer the same code.
  EXPECT_EQ(settings.removeValue("R", "v", kLocal), 0);
  EXPECT_EQ(settings.removeValue("R", "v", kLocal), platform::kErrorFileNotFound);
  EXPECT_EQ(settings.removeValue("NoKey", "v", kLocal), platform::kErrorFileNotFound);
}

TEST_F(SettingsTest, DeleteKeyTakesTheSubTreeAndRaisesForAMissingKey) {
  makeLocalKey();
  Settings settings;
  // One write creates both levels, Tree and Leaf. Deleting Tree must therefore cope with a key
  // that still has a sub-key, while its neighbour Other is left alone.
  ASSERT_TRUE(settings.setDword("Tree\\Leaf", "v", 1, kLocal));
  ASSERT_TRUE(settings.setDword("Other", "v", 1, kLocal));
  EXPECT_TRUE(settings.deleteKey("Tree", kLocal));
  EXPECT_FALSE(test::registryKeyExists(localKey() + "Tree"));
  EXPECT_TRUE(test::registryKeyExists(localKey() + "Other"));
  try {
    settings.deleteKey("Tree", kLocal);
    // This is reached when deleteKey returns normally, which would otherwise let the test pass
    // without checking the exception.
    ADD_FAILURE() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.code(), platform::kErrorFileNotFound);
  }
}

TEST_F(SettingsTest, InboxIsSetAndNotZero) {
  makeLocalKey();
  Settings settings;
  EXPECT_FALSE(settings.isInbox());
  ASSERT_TRUE(settings.setDword("Settings\\", "Inbox", 0, kLocal));
  EXPECT_FALSE(settings.isInbox());
  // The value is 2 rather than 1, so a comparison with 1 would fail here; a missing value and a
  // stored 0 both count as no.
  ASSERT_TRUE(settings.setDword("Settings\\", "Inbox", 2, kLocal));
  EXPECT_TRUE(settings.isInbox());
}

TEST_F(SettingsTest, TarnIsTheLocalisationsAnswer) {
  Settings settings;
  EXPECT_TRUE(settings.isTarn(ModuleIdentity()));
  // Localising again replaces the configuration, and the next line asks a Settings constructed
  // after that.
  localizeFor("abcdobjs.dll", test::vendorConfig(vendor, "ABCD", "Abcd", "0"));
  EXPECT_FALSE(Settings().isTarn(ModuleIdentity()));
}

TEST_F(SettingsTest, SupportedDevicesAreTheEnabledNamesWithThePrefix) {
  makeLocalKey();
  Settings settings;
  std::list<std::string> names{"previous"};
  // The key does not exist yet, so there is nothing to add. The entry already in the list has to
  // survive this call and the next.
  EXPECT_EQ(settings.supportedDevices(names, "Abcd "), platform::kErrorNotFound);
  const char* sub = "Runtime\\SupportedDevices\\";
  // The five values cover the conditions one by one. The first two count, as non-zero numbers
  // whose names start with the prefix in whatever letter case. "Abcd Disabled" is 0, "Other Model"
  // lacks the prefix, and "Abcd Text" is a string and not a number.
  ASSERT_TRUE(settings.setDword(sub, "ABCD Model 1", 1, kLocal));
  ASSERT_TRUE(settings.setDword(sub, "abcd Model 2", 5, kLocal));
  ASSERT_TRUE(settings.setDword(sub, "Abcd Disabled", 0, kLocal));
  ASSERT_TRUE(settings.setDword(sub, "Other Model", 1, kLocal));
  ASSERT_TRUE(settings.setString(sub, "Abcd Text", "1", kLocal));
  EXPECT_EQ(settings.supportedDevices(names, "Abcd "), 0);
  // Each found name goes to the front, in its stored letter case.
  std::list<std::string> expected;
  std::list<std::string> listed;
  ASSERT_TRUE(settings.listValueNames(sub, listed, kLocal));
  // The expected order is built from the listing's own order, which is not fixed: pushing to the
  // front reverses it. substr(5) drops the five characters of the prefix, so "ABCD Model 1"
  // becomes "Model 1".
  for (const std::string& n : listed)
    if (n == "ABCD Model 1" || n == "abcd Model 2") expected.push_front(n.substr(5));
  expected.push_back("previous");
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 3u);
}

// Transport lookup depends on files in the system directory as well as on the registry. This
// fixture therefore adds its own directory and its own local id to the vendor's tree, and puts the
// environment back afterwards.
class NetworkTransportTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    // The POSIX layer's system directory is the test's own; the platform's is what it is.
    had_ = platform::getEnvironmentVariable("OBJSTORE_SYSTEM_DIR", saved_);
    std::filesystem::create_directories(env.root() / "system");
    platform::setEnvironmentVariable("OBJSTORE_SYSTEM_DIR", (env.root() / "system").string().c_str());
    // A local id of this test alone, so that library files of parallel runs never meet.
    id_ = "t" + std::to_string(std::hash<std::string>()(vendor) % 1000000000u);
    // The module name carries id_ where the other tests' "abcdobjs.dll" carries abcd. id_ has to
    // be set before this line and before makeFamilyKey(), which builds its path from it.
    localizeFor(id_ + "objs.dll", test::vendorConfig(vendor, "T", "T", "1"));
    makeFamilyKey();
  }
  // The files are removed by the full paths noted in installLibrary(), so this does not depend on
  // the variable. nullptr is passed when the variable had no value before, as an empty string
  // would not be the same state.
  void TearDown() override {
    for (const auto& file : libraries_) std::remove(file.c_str());
    platform::setEnvironmentVariable("OBJSTORE_SYSTEM_DIR", had_ ? saved_.c_str() : nullptr);
    SettingsTest::TearDown();
  }
  // The counterpart of makeLocalKey() for this fixture: localKey() has abcd written into it and
  // would name the wrong family.
  void makeFamilyKey() {
    RegistryKey64 key(productKey + "Local\\" + id_ + "\\", true, localMachineKey(), RegistryKey64::kWriteAccess);
  }
  // The content is plain text that could not be loaded as a library, so the lookup has to go by
  // the file's presence. With an id_ of t42, "nlnk" gives the file t42nlnk plus the platform's
  // module extension.
  void installLibrary(const char* name) {
    const std::string file = platform::systemDirectory() + "/" + id_ + name + platform::moduleFileExtension();
    test::writeFile(file, "library");
    libraries_.push_back(file);
  }

  std::string id_;
  std::list<std::string> libraries_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(NetworkTransportTest, TheRegistryNamesTheTransportNewestFirst) {
  Settings settings;
  std::string transport = "none";
  EXPECT_EQ(settings.networkTransport(transport), platform::kErrorNotFound);
  EXPECT_EQ(transport, "none");
  ASSERT_TRUE(settings.setDword("Transports\\Network", "NetLink", 1, kLocal));
  EXPECT_EQ(settings.networkTransport(transport), 0);
  EXPECT_EQ(transport, "NetLink");
  // Both names are now present and the newer one wins. The value is stored in lower case but
  // answered as "NetLink2", so callers get one fixed spelling.
  ASSERT_TRUE(settings.setDword("Transports\\Network", "netlink2", 1, kLocal));
  EXPECT_EQ(settings.networkTransport(transport), 0);
  EXPECT_EQ(transport, "NetLink2");
}

TEST_F(NetworkTransportTest, WithoutRegistryValuesTheInstalledLibraryDecides) {
  Settings settings;
  std::string transport;
  installLibrary("nlnk");
  EXPECT_EQ(settings.networkTransport(transport), 0);
  EXPECT_EQ(transport, "NetLink");
  // The first library stays installed, so this checks the preference between the two and not just
  // that the second is recognised.
  installLibrary("nlk2");
  EXPECT_EQ(settings.networkTransport(transport), 0);
  EXPECT_EQ(transport, "NetLink2");
}

class RemoveLocalSettingsTest : public SettingsTest {
 protected:
  // Builds the tree that removal works on. deleteStore is the number as text; nullptr leaves
  // DeleteStoreOnUninstall unset, which is a case of its own. The ASSERT macros leave this
  // function only, not the test that called it.
  void makeTree(bool otherFamily, const char* deleteStore, bool printerStoreValue) {
    makeLocalKey();
    Settings settings;
    ASSERT_TRUE(settings.setDword("Logger", "All", 1, kLocal));
    if (deleteStore) {
      ASSERT_TRUE(settings.setDword("Settings\\", "DeleteStoreOnUninstall", std::stoul(deleteStore), kLocal));
    }
    // Two neighbours under Ip1, so that a test can tell removal of the Settings keys from removal
    // of everything shared.
    ASSERT_TRUE(settings.setDword("Ip1\\Settings\\", "x", 1, kShared));
    ASSERT_TRUE(settings.setDword("Ip1\\Other", "x", 1, kShared));
    // The PrinterStore key is always created; printerStoreValue decides whether it holds anything.
    // An empty store and a filled one lead to different results when stores are to be kept.
    RegistryKey64 store(productKey + "Shared\\PrinterStore", true, localMachineKey(), RegistryKey64::kWriteAccess);
    if (printerStoreValue) store.setValue("printer", 1u);
    if (otherFamily) RegistryKey64 other(productKey + "Local\\wxyz", true, localMachineKey(), RegistryKey64::kWriteAccess);
  }
};

TEST_F(RemoveLocalSettingsTest, TheLastFamilyTakesTheVendorTreeWithIt) {
  makeTree(false, nullptr, true);  // DeleteStoreOnUninstall missing counts as 1
  EXPECT_TRUE(Settings().removeLocalSettings());
  EXPECT_FALSE(test::registryKeyExists(vendorKey));
}

TEST_F(RemoveLocalSettingsTest, AnotherFamilyKeepsTheSharedTree) {
  makeTree(true, "1", false);
  // The answer is whether this was the last family, not whether the removal worked: the local key
  // is gone although the result is false.
  EXPECT_FALSE(Settings().removeLocalSettings());
  EXPECT_FALSE(test::registryKeyExists(localKey()));
  EXPECT_TRUE(test::registryKeyExists(productKey + "Local\\wxyz"));
  EXPECT_TRUE(test::registryKeyExists(productKey + "Shared\\Ip1\\Settings"));
}

TEST_F(RemoveLocalSettingsTest, KeptStoresKeepTheVendorTreeWhenAskedTo) {
  makeTree(false, "0", true);
  // Still true, since no other family is left, even though part of the shared tree stays because
  // of the store's value.
  EXPECT_TRUE(Settings().removeLocalSettings());
  EXPECT_FALSE(test::registryKeyExists(localKey()));
  EXPECT_FALSE(test::registryKeyExists(productKey + "Shared\\Ip1\\Settings"));
  EXPECT_TRUE(test::registryKeyExists(productKey + "Shared\\Ip1\\Other"));
  EXPECT_TRUE(test::registryKeyExists(productKey + "Shared\\PrinterStore"));
}

TEST_F(RemoveLocalSettingsTest, EmptyStoresLetTheVendorTreeGo) {
  // The one difference from the test before is that PrinterStore is empty. Ip1\Other holds a value
  // in both, so it does not keep the tree alive.
  makeTree(false, "0", false);
  EXPECT_TRUE(Settings().removeLocalSettings());
  EXPECT_FALSE(test::registryKeyExists(vendorKey));
}

// The base class stops at the root it was given: when the last family goes, productKey disappears
// but the vendor key above it stays. Settings removes the vendor key as well.
TEST_F(RemoveLocalSettingsTest, TheBaseVersionDeletesByRootAndLocalIdPath) {
  makeTree(true, nullptr, false);
  BasicSettings64 mine(productKey, "abcd", localMachineKey());
  EXPECT_FALSE(mine.removeLocalSettings());  // wxyz is still there
  EXPECT_FALSE(test::registryKeyExists(localKey()));
  BasicSettings64 other(productKey, "wxyz", localMachineKey());
  EXPECT_TRUE(other.removeLocalSettings());
  EXPECT_FALSE(test::registryKeyExists(productKey));
  EXPECT_TRUE(test::registryKeyExists(vendorKey));
}

TEST(SettingsWithoutLocalizeTest, ConstructionRaises) {
  // An earlier test in the same process may have left an instance, so it is dropped first. This is
  // a plain TEST because the fixture would localise again.
  Localize::destroyInstance();
  try {
    Settings settings;
    ADD_FAILURE() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "You must call Localize::createInstance() before calling getInstance()");
  }
}

}  // namespace
}  // namespace objstore
