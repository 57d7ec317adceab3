// What a host does with the module, in any order (HostCalls.h), with logging off. Under ASan
// nothing freed may be read, and while the module runs its own prototype makes the command
// of a Data property.
#include <cstddef>
#include <cstdint>

#include "HostCalls.h"

namespace {

constexpr int kMaxSteps = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  objstore::fuzz::makePrivateRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  objstore::fuzz::Input in(data, size);
  objstore::fuzz::Host host(in, true);
  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) host.step(in.byte());
  return 0;
}
