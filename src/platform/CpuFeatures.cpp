// cpuFeatures: the compiler's run-time processor check, which also asks the system whether
// it saves the AVX registers. The same on every system: it reads the processor itself.
#include "platform/CpuFeatures.h"

namespace objstore::platform {

namespace {

CpuFeatures detect() {
  CpuFeatures features;
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  features.sse2 = __builtin_cpu_supports("sse2");
  features.ssse3 = __builtin_cpu_supports("ssse3");
  features.avx2 = __builtin_cpu_supports("avx2");
#endif
  return features;
}

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace objstore::platform
