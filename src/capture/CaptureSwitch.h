// The capture switch: values in the Capture sub-key of the module's Local key, a key only
// an administrator may change (natively root, through the registry service; on Windows the
// Administrators), and where the captures go.
//
//   Capture   REG_DWORD  0 off (the default), anything else on
//   MaxBytes  REG_DWORD  the size after which a capture file is closed (default 4 MiB)
//
// A Capture key that anyone but the administrators may change (another user made it, or it
// grants every user write access), or that this process could change when it is no
// administrator, is not the administrators': it counts as off, for every process. So does
// one whose rights cannot be learnt (natively, a registry service of an earlier build).
#pragma once

#include <cstdint>
#include <string>

namespace objstore {

class Localize;

namespace capture {

inline constexpr char kSubKey[] = "Capture";
inline constexpr char kSwitchValue[] = "Capture";
inline constexpr char kBoundValue[] = "MaxBytes";
inline constexpr uint32_t kDefaultBound = 4u << 20;
// Below this a file could not hold its opening line and one call of any size worth having.
inline constexpr uint32_t kSmallestBound = 4096;

struct SwitchState {
  bool on = false;
  uint32_t bound = kDefaultBound;
  // Why it is off although the value says on: the key is not the administrators' alone, or
  // (securityCode not 0) who may change it could not be learnt.
  bool untrusted = false;
  int32_t securityCode = 0;
};

// Below HKEY_LOCAL_MACHINE.
std::string switchKeyPath(const Localize& localize);
// The drop directory: the all-users directory's "captures".
std::string captureDirectory();

// The running user's name as capture file names begin with it: letters, digits, '.', '_'
// and '-' (anything else becomes '_').
std::string fileUserName();

// Reads the switch now; off for a missing key or value, or one that cannot be read.
SwitchState readSwitch(const Localize& localize);

}  // namespace capture
}  // namespace objstore
