// Where the registry service is reached.
#include "platform/posix/RegistryService.h"

#include <cstdlib>

#include "platform/ErrorCodes.h"

namespace objstore::platform::posix {

std::string registrySocketPath() {
  const char* named = std::getenv("OBJSTORE_REGISTRY_SOCKET");
  return named && *named ? std::string(named) : std::string("/run/objstore/registry.sock");
}

// Not yet spoken to the service: the caller treats the lock file as missing.
int32_t requestLockFile(const std::string&) { return kErrorServiceNotActive; }

}  // namespace objstore::platform::posix
