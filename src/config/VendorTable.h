// The built-in vendor table: the brand families one module file serves, used when no
// configuration file beside the module names the vendor. Searched in row order; several
// rows may share a code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace objstore {

struct VendorRow {
  char code[3];           // brand-family code: the first two letters of the local id
  char registryName[33];  // the family's vendor registry name
  int32_t tarnFlag;       // 0 or 1
  char manufacturer[20];  // the word device names of the family carry
};

inline constexpr size_t kVendorRowCount = 19;
extern const VendorRow kVendorTable[kVendorRowCount];

// The vendor registry name when no row's code matches.
inline constexpr const char* kDefaultVendorRegistryName = "Vorlent Tools";

// The OEM partner's brand word that the generic families' device rule refuses.
inline constexpr const char* kGenericExcludedBrand = "Tessaro";

}  // namespace objstore
