// The vector instructions of the processor the process runs on, as far as the system also
// supports them (the wide instruction sets need the system to save their registers).
#pragma once

namespace objstore::platform {

struct CpuFeatures {
  bool sse2 = false;
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512bw = false;    // AVX-512 F and BW
  bool avx512vbmi = false;  // and VBMI as well
};

// Read once, then answered from memory.
const CpuFeatures& cpuFeatures();

}  // namespace objstore::platform
