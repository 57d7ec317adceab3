// LocalizeConfig: the vendor identity from communicationconfig.xml in the module's own
// directory. Construction fails (Win32Exception, code 87) when the file cannot be read or
// lacks VendorRegistryName, ManufacturerPrefix or Manufacturer.
#pragma once

#include "config/ConfigurationFromTrellis.h"
#include "config/LocalizeBase.h"

namespace objstore {

class LocalizeConfig : public LocalizeBase {
 public:
  static constexpr const char* kFileName = "communicationconfig.xml";

  explicit LocalizeConfig(const ModuleIdentity& module);
  ~LocalizeConfig() override;

  bool matchesDevice(const std::string& deviceName) override;
  // True only when the file's Tarn value is exactly "1".
  bool isTarn(const ModuleIdentity& module) override;

  const ConfigurationFromTrellis& configuration() const { return configuration_; }

 private:
  ConfigurationFromTrellis configuration_;
};

}  // namespace objstore
