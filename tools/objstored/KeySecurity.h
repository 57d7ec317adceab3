// Which access rights of a key open ask to change something: such an open of a key the
// caller may not write is refused with 5, as the platform refuses it at the open.
#pragma once

#include <cstdint>

#include "platform/Registry.h"

namespace objstore::objstored {

inline constexpr uint32_t kDelete = 0x00010000;
inline constexpr uint32_t kWriteDac = 0x00040000;
inline constexpr uint32_t kWriteOwner = 0x00080000;
inline constexpr uint32_t kGenericRights = 0xF0000000u;  // GENERIC_*: everything, writes included

inline bool asksToWrite(uint32_t access) {
  return (access & (platform::kKeySetValue | platform::kKeyCreateSubKey | kDelete | kWriteDac | kWriteOwner |
                    kGenericRights)) != 0;
}

}  // namespace objstore::objstored
