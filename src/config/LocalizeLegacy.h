// LocalizeLegacy: the vendor identity from the built-in vendor table, by the first two
// letters of the local id.
#pragma once

#include "config/LocalizeBase.h"

namespace objstore {

class LocalizeLegacy : public LocalizeBase {
 public:
  explicit LocalizeLegacy(const ModuleIdentity& module);
  ~LocalizeLegacy() override;

  bool matchesDevice(const std::string& deviceName) override;
  // True when any row of the module's family code has the Tarn flag.
  bool isTarn(const ModuleIdentity& module) override;
};

}  // namespace objstore
