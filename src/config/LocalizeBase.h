// Vendor localisation: under which vendor name the module keeps its registry tree, what
// its local id is, and whether a device belongs to its brand family. LocalizeBase holds
// what both variants know; LocalizeConfig reads the vendor from communicationconfig.xml
// beside the module, LocalizeLegacy from the built-in vendor table.
#pragma once

#include <string>

#include "config/ModuleIdentity.h"

namespace objstore {

class LocalizeBase {
 public:
  // Takes the module's file name and local id; raises Win32Exception (code 0) when either
  // cannot be obtained.
  explicit LocalizeBase(const ModuleIdentity& module);
  LocalizeBase(const LocalizeBase&) = delete;
  LocalizeBase& operator=(const LocalizeBase&) = delete;
  virtual ~LocalizeBase();

  virtual bool matchesDevice(const std::string& deviceName);
  virtual bool isTarn(const ModuleIdentity& module);

  const ModuleIdentity& module() const { return module_; }
  const std::string& localId() const { return localId_; }
  const std::string& modulePath() const { return modulePath_; }
  const std::string& vendorRegistryName() const { return vendorRegistryName_; }

 protected:
  ModuleIdentity module_;
  std::string localId_;
  std::string modulePath_;
  std::string vendorRegistryName_;
};

// The two rules both variants share for device names: a laser-family id with the maker's
// laser brand, and the generic families. Answers true or false when one of them decides,
// and leaves decided false when neither does. id is the local id or the configured prefix.
bool sharedDeviceRule(const std::string& id, const std::string& deviceName, bool tarn, bool* decided);

}  // namespace objstore
