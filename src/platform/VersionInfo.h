// The platform's version facts: the extended version record and the 64-bit emulation probe.
#pragma once

#include <cstdint>

namespace objstore::platform {

// Same layout as the platform's extended version record (156 bytes).
struct VersionInfoEx {
  uint32_t size;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  char servicePack[128];
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;
  uint8_t reserved;
};
static_assert(sizeof(VersionInfoEx) == 156);

inline constexpr uint32_t kBasicVersionInfoSize = 148;
inline constexpr uint32_t kPlatformWin32Nt = 2;

// Fills the record up to info.size bytes; false with the last error set on failure.
bool getVersionEx(VersionInfoEx& info);

// True only when the process runs under the 32-bit emulation of a 64-bit system: the entry
// is looked up in the loaded module at run time, and any missing piece answers false.
bool isWow64Process(const char* moduleName = "kernel32", const char* entryName = "IsWow64Process");

}  // namespace objstore::platform
