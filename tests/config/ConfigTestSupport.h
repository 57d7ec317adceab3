// What the configuration tests share: a corner of the registry of the test's own (a unique
// key under Software, deleted at the end: under Wine the registry is the prefix's real
// one) and a module file stand-in with an optional communicationconfig.xml beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "support/TestEnvironment.h"

namespace objstore::test {

// Deletes hive-relative path with everything below it; quiet when it is missing.
void deleteRegistryTree(const std::string& path);
// Deletes path with everything below it, SOFTWARE keys too; quiet when it is missing.
void purgeRegistryTree(const std::string& path);
// True when the local-machine path opens for reading.
bool registryKeyExists(const std::string& path);
// The DWORD value name of path through a fresh open: its decimal text, "no value", or
// "code N" with the code the open raised.
std::string dwordThroughFreshOpen(const std::string& path, const std::string& name);
// Writes text to a file, creating its directory.
void writeFile(const std::filesystem::path& path, const std::string& text);
// A configuration file naming the vendor, a manufacturer prefix and word, and Tarn unless
// tarn is null.
std::string vendorConfig(const std::string& vendor, const std::string& prefix, const std::string& manufacturer,
                         const char* tarn);

class RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override;

  TestEnvironment env;
  // "Software\\<unique>": every key a test makes lives below it.
  std::string root = "Software\\" + env.uniqueName("ObjstoreTest");
};

// A test with its own vendor: Localize is made for a module file named moduleFile in the
// test's directory, configured for the vendor "<unique>" unless configXml says otherwise.
class VendorTest : public RegistryTest {
 protected:
  void TearDown() override;

  // Creates the Localize instance; configXml empty: no configuration file.
  void localizeFor(const std::string& moduleFile, const std::string& configXml);
  void localizeWithVendor(const std::string& moduleFile = "abcdobjs.dll") {
    localizeFor(moduleFile, vendorConfig(vendor, "ABCD", "Abcd Works", "1"));
  }
  std::filesystem::path moduleDirectory() const { return env.root() / "module"; }

  std::string vendor = env.uniqueName("ObjstoreVendor");
  std::string vendorKey = "Software\\" + vendor;
  std::string productKey = vendorKey + "\\Kry\\";
};

}  // namespace objstore::test
