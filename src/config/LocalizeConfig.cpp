// LocalizeConfig.
#include "config/LocalizeConfig.h"

#include "config/LocalId.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"

namespace objstore {

namespace {
// Answers vendor questions from an XML file beside the module. The base constructor must have
// filled modulePath_ first, since the file's path is derived from it; construction then loads the
// file and refuses to finish without the required entries. Later calls look the values up again in
// configuration_, so matchesDevice still handles a failed lookup.
const char kSource[] = "LocalizeConfig";
constexpr size_t kMaxPrefix = 19;
}  // namespace

LocalizeConfig::LocalizeConfig(const ModuleIdentity& module) : LocalizeBase(module) {
  const std::string path = modulePath_.substr(0, fileNameOffset(modulePath_)) + kFileName;
  if (!configuration_.LoadConfig(path))
    throw Win32Exception("LocalizeConfig::LocalizeConfig could not load xml", platform::kErrorInvalidParameter,
                         kSource, 32);
  if (!configuration_.lookup("VendorRegistryName", vendorRegistryName_))
    throw Win32Exception("LocalizeConfig::LocalizeConfig couldn't get vendor registry name ",
                         platform::kErrorInvalidParameter, kSource, 38);
  // Only their presence is checked here; they are read again when needed.
  std::string value;
  if (!configuration_.lookup("ManufacturerPrefix", value))
    throw Win32Exception("LocalizeConfig::LocalizeConfig couldn't get mfg prefix ", platform::kErrorInvalidParameter,
                         kSource, 45);
  if (!configuration_.lookup("Manufacturer", value))
    throw Win32Exception("LocalizeConfig::LocalizeConfig couldn't get mfg name ", platform::kErrorInvalidParameter,
                         kSource, 51);
}

LocalizeConfig::~LocalizeConfig() = default;

bool LocalizeConfig::isTarn(const ModuleIdentity&) {
  std::string value;
  return configuration_.lookup("Tarn", value) && value == "1";
}

bool LocalizeConfig::matchesDevice(const std::string& deviceName) {
  std::string prefix;
  if (!configuration_.lookup("ManufacturerPrefix", prefix)) return false;
  // sharedDeviceRule searches for lower-case vl and gn, so a configured VLK has to become vlk
  // before it can match.
  for (char& c : prefix)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the first 19 characters take part: a gn that starts at index 18 loses its n and no longer
  // counts.
  if (prefix.size() > kMaxPrefix) prefix.resize(kMaxPrefix);
  const bool tarn = isTarn(module_);
  bool decided = false;
  const bool answer = sharedDeviceRule(prefix, deviceName, tarn, &decided);
  // The Manufacturer entry is consulted only when neither shared rule applied; a shared no is
  // final.
  if (decided) return answer;
  std::string manufacturer;
  return configuration_.lookup("Manufacturer", manufacturer) && deviceName.find(manufacturer) != std::string::npos;
}

}  // namespace objstore
