// The capture switch and the drop directory's place.
#include "capture/CaptureSwitch.h"

#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/PrivateFiles.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "system/Exception.h"

namespace objstore::capture {

std::string switchKeyPath(const Localize& localize) {
  return localize.registryPath(Localize::kScopeLocal) + kSubKey;
}

std::string captureDirectory() {
  std::string dir = platform::allUsersDirectory();
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + "captures";
}

std::string fileUserName() {
  std::string name = platform::currentUserName();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (!plain) c = '_';
  }
  return name;
}

SwitchState readSwitch(const Localize& localize) {
  SwitchState state;
  const std::string path = switchKeyPath(localize);
  bool others = true;
  try {
    if (RegistryKey64::tryOpen(path, platform::localMachineKey(), RegistryKey64::kReadAccess) != 0) return state;
    RegistryKey64 key(path, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
    uint32_t on = 0;
    if (!key.getValue(kSwitchValue, on) || on == 0) return state;
    uint32_t bound = kDefaultBound;
    if (key.getValue(kBoundValue, bound)) state.bound = bound < kSmallestBound ? kSmallestBound : bound;
    // Asked only of a switch that says on: a host whose switch is off asks nothing more.
    state.securityCode = platform::regKeyWritableByOthers(key.handle(), &others);
  } catch (const Win32Exception&) {
    return state;  // a value of another type: off, as a missing one
  }
  // A key another user could have made or may change says nothing of the administrators'
  // wish, to an administrator's host as to anyone's.
  if (state.securityCode != platform::kErrorSuccess || others ||
      (!platform::isAdministrator() &&
       RegistryKey64::tryOpen(path, platform::localMachineKey(), platform::kKeySetValue) == platform::kErrorSuccess)) {
    state.untrusted = true;
    return state;
  }
  state.on = true;
  return state;
}

}  // namespace objstore::capture
