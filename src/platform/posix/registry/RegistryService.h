// Where the machine's registry service is reached, and what a process asks of it besides
// the registry calls. Nothing outside src/platform/posix/ and the service's own tools
// includes it.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::platform::posix {

// OBJSTORE_REGISTRY_SOCKET when set, else /run/objstore/registry.sock.
std::string registrySocketPath();

// Asks the service to make the lock file fileName (one path component) in its lock
// directory, a regular file of mode 0666 that only the service can add names beside.
// 0 when it exists afterwards; the platform's code otherwise (1062 when no service runs).
int32_t requestLockFile(const std::string& fileName);

}  // namespace objstore::platform::posix
