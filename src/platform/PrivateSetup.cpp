// A private set-up, as the process takes it: its environment.
#include "platform/PrivateSetup.h"

#include "platform/Environment.h"

namespace objstore::platform {

void usePrivateSetup(const PrivateSetup& setup) {
  for (const auto& [name, value] : setup.environment) setEnvironmentVariable(name.c_str(), value.c_str());
}

}  // namespace objstore::platform
