// Localize: the process-wide vendor localisation. createInstance builds it once for the
// module's handle (start-up does, before anything else): from communicationconfig.xml
// beside the module when that file names the vendor, else from the built-in vendor table.
// Afterwards it answers the local id and the registry key paths of the three scopes.
//
// Scopes: 0 Local (one module family), 1 Shared (every family of the vendor), any other the
// temporary key. All paths are relative to the hive and at most 255 characters.
#pragma once

#include <cstdint>
#include <string>

#include "config/LocalizeBase.h"

namespace objstore {

class Localize {
 public:
  static constexpr int32_t kScopeLocal = 0;
  static constexpr int32_t kScopeShared = 1;
  static constexpr const char* kTemporaryPath = "Software\\VorlentTemp\\temp";

  // Does nothing when the instance exists. A Win32Exception of the configuration variant
  // makes the table variant be used; any other failure passes to the caller and leaves no
  // instance.
  static void createInstance(const ModuleIdentity& module);
  // Raises Win32Exception (code 0) before createInstance.
  static Localize& getInstance();
  // Shutdown: destroys the instance, so that a later createInstance builds a fresh one.
  static void destroyInstance();
  static bool created();

  Localize(const Localize&) = delete;
  Localize& operator=(const Localize&) = delete;
  ~Localize();

  std::string localId() const;
  // Every scope empty when the module's local id cannot be obtained. The paths are made once
  // the local id is known: the module's file name, which the id comes from, is fixed while
  // it is loaded, and every logging gate asks for the Local path.
  std::string registryPath(int32_t scope) const;
  std::string productKeyPath() const;  // "Software\\" + vendor registry name + "\\Kry\\"
  std::string vendorKeyPath() const;   // "Software\\" + vendor registry name
  bool isTarn(const ModuleIdentity& module) const;
  // Offered to hosts: whether a device, by its name, belongs to the module's brand family.
  bool matchesDevice(const std::string& deviceName) const;

  LocalizeBase& localization() const { return *localize_; }

 private:
  explicit Localize(LocalizeBase* localize);
  // The Local and Shared paths, or false when the local id cannot be obtained.
  bool makeScopePaths(std::string& local, std::string& shared) const;

  LocalizeBase* localize_;  // owned
  // Made by the constructor; when the local id could not be obtained then, every call tries
  // again.
  bool scopePathsKnown_ = false;
  std::string localPath_;
  std::string sharedPath_;
};

}  // namespace objstore
