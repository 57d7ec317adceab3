// LocalizeLegacy.
#include "config/LocalizeLegacy.h"

#include "config/LocalId.h"
#include "config/VendorTable.h"

namespace objstore {

namespace {

// Derives the vendor answers from kVendorTable, working from the local id. The constructor and
// isTarn compare a row's code with the id's first two characters, while matchesDevice asks the
// shared rule first and then scans the rows by manufacturer name.
constexpr size_t kMaxMatchedId = 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The row's code against the id's first two characters, without regard to case.
bool codeMatches(const VendorRow& row, const std::string& id) {
  return id.size() >= 2 && lower(id[0]) == lower(row.code[0]) && lower(id[1]) == lower(row.code[1]);
}

}  // namespace

LocalizeLegacy::LocalizeLegacy(const ModuleIdentity& module) : LocalizeBase(module) {
  std::string id;
  if (!GetLocalId(module_, id)) return;
  vendorRegistryName_ = kDefaultVendorRegistryName;
  for (const VendorRow& row : kVendorTable) {
    if (codeMatches(row, id)) {
      // Rows of one code can carry different registry names and the first one wins: a gn id gets
      // GenericLaser, not GenericScanner.
      vendorRegistryName_ = row.registryName;
      break;
    }
  }
}

LocalizeLegacy::~LocalizeLegacy() = default;

bool LocalizeLegacy::isTarn(const ModuleIdentity& module) {
  std::string id;
  if (!GetLocalId(module, id)) return false;
  // The scan goes on past a matching row without the flag: tq has a 0 row and then a 1 row, so a
  // tq id is tarn.
  for (const VendorRow& row : kVendorTable)
    if (row.tarnFlag == 1 && codeMatches(row, id)) return true;
  return false;
}

bool LocalizeLegacy::matchesDevice(const std::string& deviceName) {
  std::string id;
  if (!GetLocalId(module_, id)) return false;
  const bool tarn = isTarn(module_);
  bool decided = false;
  const bool answer = sharedDeviceRule(id, deviceName, tarn, &decided);
  if (decided) return answer;
  for (const VendorRow& row : kVendorTable) {
    // For a tq id tarn is true, so the Tessaro row with flag 0 is skipped and only a name
    // containing Tessaro Pro can match.
    if (deviceName.find(row.manufacturer) == std::string::npos || (row.tarnFlag == 1) != tarn) continue;
    if (id.size() > kMaxMatchedId) continue;
    std::string lowered = id;
    for (char& c : lowered) c = lower(c);
    if (lowered.find(row.code) != std::string::npos) return true;
  }
  return false;
}

}  // namespace objstore
