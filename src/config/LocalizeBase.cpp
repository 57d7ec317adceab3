// LocalizeBase.
#include "config/LocalizeBase.h"

#include "config/LocalId.h"
#include "config/VendorTable.h"
#include "system/Exception.h"

namespace objstore {

// Takes the module's path and local id once, at construction, and answers device questions with a
// plain yes that the variants override. sharedDeviceRule keeps no state and reports through
// decided whether its answer counts.
LocalizeBase::LocalizeBase(const ModuleIdentity& module) : module_(module) {
  // The same text whichever variant is being built.
  if (!module_.fileName(modulePath_))
    throw Win32Exception("LocalizeConfig::LocalizeConfig(): GetModuleFileName failed", 0, "LocalizeBase", 35);
  if (!GetLocalId(module_, localId_))
    throw Win32Exception("Localize::Localize(): GetLocalId failed", 0, "LocalizeBase", 47);
}

LocalizeBase::~LocalizeBase() = default;

bool LocalizeBase::matchesDevice(const std::string&) { return true; }

bool LocalizeBase::isTarn(const ModuleIdentity&) { return true; }

bool sharedDeviceRule(const std::string& id, const std::string& deviceName, bool tarn, bool* decided) {
  *decided = true;
  if (id.find("vl") != std::string::npos && deviceName.find("Halvox") != std::string::npos && tarn) return true;
  if (id.find("gn") != std::string::npos && tarn) {
    const bool partner = deviceName.find(kGenericExcludedBrand) != std::string::npos;
    const bool generic =
        deviceName.find("Generic") != std::string::npos || deviceName.find(":Printer") != std::string::npos;
    // Under a tarn gn id, a name with the excluded brand is refused unless it also contains
    // Generic or :Printer. Names without that brand pass, so this branch leaves nothing to the
    // caller's own rule.
    return !(partner && !generic);
  }
  *decided = false;
  return false;
}

}  // namespace objstore
