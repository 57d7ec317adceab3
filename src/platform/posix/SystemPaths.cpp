// POSIX backend: environment expansion, the all-users directory and the drive root.
#include "platform/SystemPaths.h"

#include <cstdlib>
#include <cstring>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

#ifndef OBJSTORE_DEFAULT_ALLUSERS_DIR
// Expands %NAME% references from the process environment and answers the all-users directory, the
// drive root and paths with forward slashes. Expansion and allUsersDirectory share lookUp, so
// ALLUSERSPROFILE resolves to the directory defined here when the environment does not set it. The
// help text prints that built-in default, not the value in force.
#define OBJSTORE_DEFAULT_ALLUSERS_DIR "/var/lib/objstore"
#endif

namespace objstore::platform {

namespace {

// A variable set to an empty string counts as found, so the default applies only when
// ALLUSERSPROFILE is unset. On false, value is left untouched.
bool lookUp(const std::string& name, std::string& value) {
  const char* v = std::getenv(name.c_str());
  if (v) {
    value = v;
    return true;
  }
  if (name == "ALLUSERSPROFILE") {
    value = OBJSTORE_DEFAULT_ALLUSERS_DIR;
    return true;
  }
  return false;
}

}  // namespace

// Returns the size needed with the terminator, whether or not it fitted: "a%X%" with X=/r gives
// "a/r" and 4.
uint32_t expandEnvironmentStrings(const char* text, char* buffer, uint32_t size) {
  if (!text) {
    setLastError(kErrorInvalidParameter);
    return 0;
  }
  std::string out;
  for (const char* p = text; *p;) {
    if (*p == '%') {
      const char* end = std::strchr(p + 1, '%');
      std::string value;
      // The test end > p + 1 rules out an empty name, so "%%" stays as two signs.
      if (end && end > p + 1 && lookUp(std::string(p + 1, end), value)) {
        out += value;
        p = end + 1;
        continue;
      }
      if (end) {  // not a variable: kept as written, with both signs
        out.append(p, end + 1);
        // The closing sign is used up and cannot open another name: with A unset, "%A%X%" keeps
        // "X%" as text.
        p = end + 1;
        continue;
      }
    }
    out += *p++;
  }
  const uint32_t needed = static_cast<uint32_t>(out.size() + 1);
  // A buffer that is too small is not written at all, not even with a cut text.
  if (buffer && size >= needed) std::memcpy(buffer, out.c_str(), needed);
  return needed;
}

std::string allUsersDirectory() {
  std::string value;
  lookUp("ALLUSERSPROFILE", value);
  return value;
}

uint32_t windowsDirectory(char* buffer, uint32_t size) {
  // The size needed counts the terminator, the length returned on success does not, so a result
  // below size means success.
  if (!buffer || size < 2) return 2;
  buffer[0] = '/';
  buffer[1] = '\0';
  return 1;
}

std::string sharedStateHelp(const std::string& logName) {
  const std::string dir = OBJSTORE_DEFAULT_ALLUSERS_DIR;
  return "Environment:\n"
         "  OBJSTORE_REGISTRY_SOCKET\n"
         "                     the registry service's socket (default /run/objstore/registry.sock)\n"
         "  OBJSTORE_REGISTRY  a private store file of this user's, opened in the process\n"
         "                     instead of asking the service\n"
         "  ALLUSERSPROFILE    the all-users directory (default " + dir + "), which holds\n"
         "                     the log file\n"
         "  OBJSTORE_SHM_DIR   the directory of the named mutexes' lock files (default <allusers>/locks)\n"
         "  objstore-log setup DIR prepares a private set-up (store, lock directory, log) and\n"
         "  prints these for it.\n"
         "\n"
         "Files:\n"
         "  /run/objstore/registry.sock\n"
         "                     the socket of the registry service objstored(8), which alone\n"
         "                     opens the machine's settings\n"
         "  " + dir + "/" + logName + "\n"
         "                     the log file, written while an administrator has logging on\n"
         "  " + dir + "/locks\n"
         "                     the lock files of the log's mutex, made by the service\n";
}

std::string nativePath(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  // "dir\\" + name expands to "dir//name" when dir already ends in a slash: keep one.
  std::string clean;
  clean.reserve(out.size());
  for (char c : out) {
    // Runs collapse at the start as well: "\\\\a\\\\b" in source, two backslashes before each
    // letter, becomes "/a/b".
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += c;
  }
  return clean;
}

}  // namespace objstore::platform
