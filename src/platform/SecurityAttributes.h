// The security attributes record handed to object creation, in the platform's layout.
#pragma once

#include <cstdint>

namespace objstore::platform {

struct SecurityAttributes {
  uint32_t length;
  void* securityDescriptor;
  int32_t inheritHandle;
};

}  // namespace objstore::platform
