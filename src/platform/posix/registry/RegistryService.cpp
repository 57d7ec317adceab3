// Where the registry service is reached, and the lock files it makes on request.
#include "platform/posix/registry/RegistryService.h"

#include <cstdlib>

#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryClient.h"
#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::platform::posix {

std::string registrySocketPath() {
  const char* named = std::getenv("OBJSTORE_REGISTRY_SOCKET");
  return named && *named ? std::string(named) : std::string("/run/objstore/registry.sock");
}

int32_t requestLockFile(const std::string& fileName) {
  protocol::Request request;
  request.op = protocol::Op::CreateLockFile;
  request.fileName = fileName;
  protocol::Response answer;
  return RegistryClient::current()->call(request, &answer);
}

}  // namespace objstore::platform::posix
