// Configuration test support.
#include "ConfigTestSupport.h"

#include <fstream>

#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "system/OsVersion.h"

namespace objstore::test {

// Sets up and clears away what the configuration tests touch: keys in the local-machine hive and
// files in the test's directory. A tree can be deleted through RegistryKey64 or by purge, which
// walks the keys with the platform's calls; the tear-downs use the latter. In a vendor test
// localizeFor writes the files first and then makes the Localize instance from them, and the
// tear-down destroys that instance before it removes the vendor's tree and the test's own.
void deleteRegistryTree(const std::string& path) {
  RegistryKey64 hive("", false, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  hive.recurseDeleteKey(path, platform::localMachineKey());
}

namespace {

// Deletes everything, SOFTWARE keys included, straight through the platform's calls.
int32_t purge(platform::RegistryHandle parent, const std::string& path, uint32_t view) {
  platform::RegistryHandle key = nullptr;
  int32_t rc = platform::regOpenKey(parent, path.c_str(), RegistryKey64::kWriteAccess | view, &key);
  // A missing key counts as deleted, so cleaning up twice, or after a test that made no key, is no
  // failure.
  if (rc != 0) return rc == platform::kErrorFileNotFound ? 0 : rc;
  for (;;) {
    char name[512];
    uint32_t size = sizeof name;
    // The index stays 0 because each deleted subkey makes the next one the first. When none is
    // left the loop ends with rc still 0, and the key itself can go.
    if (platform::regEnumKey(key, 0, name, &size) != 0) break;
    rc = purge(key, std::string(name, size), view);
    // Without this a subkey that cannot be deleted would be found at index 0 again and again.
    if (rc != 0) break;
  }
  platform::regCloseKey(key);
  // Subkeys go first because the platform does not delete a key that still has some. The view must
  // be the one used to open the key, or the call could aim at the other registry view.
  return rc != 0 ? rc : platform::regDeleteKey(parent, path.c_str(), view);
}

}  // namespace

void purgeRegistryTree(const std::string& path) {
  const uint32_t view = isRunningUnderWow64() ? platform::kKeyWow64_64Key : 0;
  int32_t rc = purge(platform::localMachineKey(), path, view);
  if (rc != 0) ADD_FAILURE() << "clean-up of " << path << ": " << rc;
}

bool registryKeyExists(const std::string& path) {
  try {
    RegistryKey64 key(path, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
    return true;
  } catch (const Win32Exception&) {
    return false;
  }
}

std::string dwordThroughFreshOpen(const std::string& path, const std::string& name) {
  try {
    RegistryKey64 key(path, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
    uint32_t value = 0;
    return key.getValue(name, value) ? std::to_string(value) : "no value";
  } catch (const Win32Exception& e) {
    return "code " + std::to_string(e.code());
  }
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failure leaves only this function; the caller carries on.
  ASSERT_TRUE(out.good()) << path;
}

std::string vendorConfig(const std::string& vendor, const std::string& prefix, const std::string& manufacturer,
                         const char* tarn) {
  std::string xml = "<?xml version=\"1.0\"?>\n<config>\n  <VendorRegistryName>" + vendor +
                    "</VendorRegistryName>\n  <ManufacturerPrefix>" + prefix +
                    "</ManufacturerPrefix>\n  <Manufacturer>" + manufacturer + "</Manufacturer>\n";
  // Null leaves the element out, while an empty string writes an empty one.
  if (tarn) xml += std::string("  <Tarn>") + tarn + "</Tarn>\n";
  return xml + "</config>\n";
}

void RegistryTest::TearDown() { purgeRegistryTree(root); }

void VendorTest::TearDown() {
  Localize::destroyInstance();
  purgeRegistryTree(vendorKey);
  RegistryTest::TearDown();
}

void VendorTest::localizeFor(const std::string& moduleFile, const std::string& configXml) {
  std::filesystem::create_directories(moduleDirectory());
  const auto config = moduleDirectory() / "communicationconfig.xml";
  // A test may call this more than once; a file left from an earlier call would otherwise be read
  // when configXml is empty.
  std::filesystem::remove(config);
  if (!configXml.empty()) writeFile(config, configXml);
  writeFile(moduleDirectory() / moduleFile, "module stand-in");
  Localize::destroyInstance();
  Localize::createInstance(ModuleIdentity::atPath((moduleDirectory() / moduleFile).string()));
}

}  // namespace objstore::test
