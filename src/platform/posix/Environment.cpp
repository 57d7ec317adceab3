// POSIX backend: environment variables.
#include "platform/Environment.h"

#include <cstdlib>

namespace objstore::platform {

// Reads and changes this process's environment. An unset variable answers false and leaves value
// untouched; an empty one answers true.
bool getEnvironmentVariable(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

bool setEnvironmentVariable(const char* name, const char* value) {
  // A null value removes the variable.
  return (value ? ::setenv(name, value, 1) : ::unsetenv(name)) == 0;
}

}  // namespace objstore::platform
