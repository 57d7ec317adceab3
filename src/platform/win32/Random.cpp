// randomBytes: RtlGenRandom (advapi32's SystemFunction036), the source the C runtime's
// rand_s uses, available on every supported version.
#include "platform/Random.h"

#include "platform/win32/WindowsSupport.h"

extern "C" __declspec(dllimport) BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace objstore::platform {

bool randomBytes(void* buffer, size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG chunk = size > 0x10000000u ? 0x10000000u : static_cast<ULONG>(size);
    if (!SystemFunction036(out, chunk)) return false;
    out += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace objstore::platform
