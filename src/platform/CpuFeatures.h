// The vector instructions of the processor the process runs on, as far as the system also
// supports them (AVX2 needs the system to save the wide registers).
#pragma once

namespace objstore::platform {

struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool avx2 = false;
};

// Read once, then answered from memory.
const CpuFeatures& cpuFeatures();

}  // namespace objstore::platform
