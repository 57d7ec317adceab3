// The x86 vector decoders. Each character's value is min(c - '0', (c | 0x20) - 'a' + 10),
// and it is a digit exactly when c - '0' <= 9 or (c | 0x20) - 'a' <= 5 (unsigned bytes).
// A run of characters that holds anything else is decoded again by the pair-by-pair rule,
// so every decoder answers exactly what the rule answers.
#include "commands/HexDecoderX86.h"

#if OBJSTORE_HEX_X86

#include <immintrin.h>

#include "commands/HexDecoder.h"

namespace objstore::hex {

namespace {

// The values of 16 characters, and in ok the lanes that held digits.
__attribute__((target("sse2"))) inline __m128i values16(__m128i c, __m128i& ok) {
  const __m128i decimal = _mm_sub_epi8(c, _mm_set1_epi8('0'));
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i isDecimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  ok = _mm_and_si128(ok, _mm_or_si128(isDecimal, isLetter));
  return _mm_min_epu8(decimal, _mm_add_epi8(letter, _mm_set1_epi8(10)));
}

// Pairs of values (high, low) in 16-bit lanes to high * 16 + low, by shifts.
__attribute__((target("sse2"))) inline __m128i pairsBySse2(__m128i v) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(v, 8));
}

// The same by one multiply-add of unsigned bytes.
__attribute__((target("ssse3"))) inline __m128i pairsBySsse3(__m128i v) {
  return _mm_maddubs_epi16(v, _mm_set1_epi16(0x0110));
}

__attribute__((target("avx2"))) inline __m256i values32(__m256i c, __m256i& ok) {
  const __m256i decimal = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i isDecimal = _mm256_cmpeq_epi8(_mm256_min_epu8(decimal, _mm256_set1_epi8(9)), decimal);
  const __m256i isLetter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  ok = _mm256_and_si256(ok, _mm256_or_si256(isDecimal, isLetter));
  return _mm256_maddubs_epi16(_mm256_min_epu8(decimal, _mm256_add_epi8(letter, _mm256_set1_epi8(10))),
                              _mm256_set1_epi16(0x0110));
}

}  // namespace

// The two 16-byte loops differ only in how they join pairs; each is compiled for its own
// instruction set, so they are written out twice.
__attribute__((target("sse2"))) void decodeSse2(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  for (; count - i >= 16; i += 16) {
    __m128i ok = _mm_set1_epi8(-1);
    const __m128i a = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), ok);
    const __m128i b = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), ok);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairsBySse2(a), pairsBySse2(b)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) decodePairs(in + 2 * i, out + i, 16);
  }
  decodePairs(in + 2 * i, out + i, count - i);
}

__attribute__((target("ssse3"))) void decodeSsse3(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  for (; count - i >= 16; i += 16) {
    __m128i ok = _mm_set1_epi8(-1);
    const __m128i a = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), ok);
    const __m128i b = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), ok);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairsBySsse3(a), pairsBySsse3(b)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) decodePairs(in + 2 * i, out + i, 16);
  }
  decodePairs(in + 2 * i, out + i, count - i);
}

__attribute__((target("avx2"))) void decodeAvx2(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  for (; count - i >= 32; i += 32) {
    __m256i ok = _mm256_set1_epi8(-1);
    const __m256i a = values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)), ok);
    const __m256i b = values32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)), ok);
    // The pack works within 128-bit halves: the permutation puts the quarters in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
    if (_mm256_movemask_epi8(ok) != -1) decodePairs(in + 2 * i, out + i, 32);
  }
  // The rest by the 16-byte loop (every processor with AVX2 has SSSE3), then the rule.
  decodeSsse3(in + 2 * i, out + i, count - i);
}

}  // namespace objstore::hex

#endif
