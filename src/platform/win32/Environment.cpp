// Win32 backend: environment variables. The C runtime's copy is kept in step, so that
// getenv() callers see what SetEnvironmentVariableA set.
#include "platform/Environment.h"

#include <cstdlib>
#include <vector>

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

bool getEnvironmentVariable(const char* name, std::string& value) {
  DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
  if (n == 0) return false;
  std::vector<char> buffer(n);
  DWORD got = GetEnvironmentVariableA(name, buffer.data(), n);
  if (got == 0 || got >= n) return false;
  value.assign(buffer.data(), got);
  return true;
}

bool setEnvironmentVariable(const char* name, const char* value) {
  std::string entry = std::string(name) + "=" + (value ? value : "");
  _putenv(entry.c_str());
  return SetEnvironmentVariableA(name, value) != 0;
}

}  // namespace objstore::platform
