// Win32 backend: environment expansion, the all-users directory and the Windows directory.
#include "platform/SystemPaths.h"

#include <vector>

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

// Passes expansion and the Windows directory to kernel32, and returns paths unchanged because
// backslashes are native here. The expansion's result counts the terminator and exceeds size when
// the buffer is too small; a variable that is not defined stays as written.
uint32_t expandEnvironmentStrings(const char* text, char* buffer, uint32_t size) {
  return ExpandEnvironmentStringsA(text, buffer, size);
}

std::string allUsersDirectory() {
  DWORD n = ExpandEnvironmentStringsA("%ALLUSERSPROFILE%", nullptr, 0);
  if (n == 0) return std::string();
  // One zeroed byte more than the size passed below, so the text is terminated in any case.
  std::vector<char> buffer(n + 1, '\0');
  DWORD got = ExpandEnvironmentStringsA("%ALLUSERSPROFILE%", buffer.data(), n);
  // More than n means the value grew between the two calls.
  if (got == 0 || got > n) return std::string();
  return std::string(buffer.data());
}

uint32_t windowsDirectory(char* buffer, uint32_t size) { return GetWindowsDirectoryA(buffer, size); }

std::string nativePath(const std::string& path) { return path; }

std::string sharedStateHelp(const std::string& logName) {
  return "Environment:\n"
         "  ALLUSERSPROFILE    the all-users directory, which holds the log file\n"
         "\n"
         "Files:\n"
         "  %ALLUSERSPROFILE%\\" + logName + "\n"
         "                     the log file, written while an administrator has logging on\n"
         "  HKEY_LOCAL_MACHINE\\Software\n"
         "                     the system registry, where the module's settings live\n";
}

}  // namespace objstore::platform
