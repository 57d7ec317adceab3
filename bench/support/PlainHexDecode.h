// The plain hex decode: each digit's value by arithmetic, over text known to be well
// formed, as a reference row; and the same written out for SSE2, the legacy-SSE loop that
// shows what dirty upper register halves cost the code that runs after a wide decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace objstore::bench {

inline uint8_t plainDigitValue(unsigned char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

inline void plainHexDecode(const std::string& hex, uint8_t* __restrict out) {
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  for (size_t i = 0, n = hex.size() / 2; i < n; ++i)
    out[i] = static_cast<uint8_t>(plainDigitValue(in[2 * i]) << 4 | plainDigitValue(in[2 * i + 1]));
}

#if defined(__i386__) || defined(__x86_64__)
// A digit's value is its low four bits, plus 9 for letters (bit 6 set); 16 bytes from 32
// characters a step, the rest by the plain loop.
__attribute__((target("sse2"))) inline void sseHexDecode(const std::string& hex, uint8_t* __restrict out) {
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  const size_t n = hex.size() / 2;
  const __m128i low = _mm_set1_epi8(0x0F), one = _mm_set1_epi8(1);
  const auto values = [&](__m128i c) __attribute__((target("sse2"))) {
    const __m128i letter = _mm_and_si128(_mm_srli_epi16(c, 6), one);
    return _mm_add_epi8(_mm_add_epi8(_mm_and_si128(c, low), letter), _mm_slli_epi16(letter, 3));
  };
  const auto pairs = [](__m128i v) __attribute__((target("sse2"))) {
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
  };
  size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const __m128i a = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
    const __m128i b = values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairs(a), pairs(b)));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(plainDigitValue(in[2 * i]) << 4 | plainDigitValue(in[2 * i + 1]));
}
#endif

}  // namespace objstore::bench
