// The process environment: read and set variables (children inherit them).
#pragma once

#include <string>

namespace objstore::platform {

// False when the variable is not set.
bool getEnvironmentVariable(const char* name, std::string& value);
bool setEnvironmentVariable(const char* name, const char* value);  // null value unsets it

}  // namespace objstore::platform
