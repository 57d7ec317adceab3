// cpuFeatures: the processor's own answer (CPUID) and the system's (XGETBV: which register
// states it saves on a switch). The same on every system: it reads the processor itself.
#include "platform/CpuFeatures.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace objstore::platform {

namespace {

#if defined(__i386__) || defined(__x86_64__)

// Bits of the extended control register 0: the states the system saves.
constexpr unsigned long long kXcrSse = 1u << 1, kXcrAvx = 1u << 2;
constexpr unsigned long long kXcrOpmask = 1u << 5, kXcrZmmHigh256 = 1u << 6, kXcrHighZmm = 1u << 7;

__attribute__((target("xsave"))) unsigned long long savedStates() { return _xgetbv(0); }

bool has(unsigned reg, unsigned bit) { return (reg >> bit & 1u) != 0; }

CpuFeatures detect() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  features.sse2 = has(edx, 26);
  features.ssse3 = has(ecx, 9);
  // Without OSXSAVE the system saves no wide state and XGETBV itself would fault.
  if (!has(ecx, 27) || !has(ecx, 28)) return features;
  const unsigned long long xcr0 = savedStates();
  const bool avxState = (xcr0 & (kXcrSse | kXcrAvx)) == (kXcrSse | kXcrAvx);
  const bool zmmState = avxState && (xcr0 & (kXcrOpmask | kXcrZmmHigh256 | kXcrHighZmm)) ==
                                        (kXcrOpmask | kXcrZmmHigh256 | kXcrHighZmm);
  if (!avxState || __get_cpuid_max(0, nullptr) < 7) return features;
  unsigned ebx7 = 0, ecx7 = 0;
  __cpuid_count(7, 0, eax, ebx7, ecx7, edx);
  features.avx2 = has(ebx7, 5);
  const bool f = has(ebx7, 16), bw = has(ebx7, 30);
  features.avx512bw = zmmState && f && bw;
  features.avx512vbmi = features.avx512bw && has(ecx7, 1);
  return features;
}

#else

CpuFeatures detect() { return {}; }

#endif

}  // namespace

const CpuFeatures& cpuFeatures() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace objstore::platform
