// Switching a registry value the way an administrator does it on the platform: with the
// platform's reg command under Windows, with objstore-reg on the POSIX store.
#pragma once

#include <string>

namespace objstore::test {

// "HKLM\\Software\\..." key, REG_DWORD value; answers the tool's exit code.
int adminSetDword(const std::string& key, const std::string& name, unsigned value);

}  // namespace objstore::test
