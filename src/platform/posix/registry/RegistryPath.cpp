// Registry paths as the platform reads them, for the store and for the registry calls that
// never reach it (the service's client).
#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::platform::posix {

int32_t splitRegistryPath(const char* path, std::vector<std::string_view>* components) {
  components->clear();
  if (path == nullptr) return kErrorSuccess;
  if (*path == '\\') return kErrorBadPathname;
  const char* p = path;
  while (*p) {
    while (*p == '\\') ++p;
    const char* start = p;
    while (*p && *p != '\\') ++p;
    if (p > start) components->emplace_back(start, static_cast<size_t>(p - start));
  }
  return kErrorSuccess;
}

}  // namespace objstore::platform::posix
