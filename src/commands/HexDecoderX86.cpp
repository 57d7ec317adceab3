// The x86 vector decoders of 128 and 256 bits. A run of characters that holds anything but
// digits is decoded again by the pair-by-pair rule, so every decoder answers exactly what
// the rule answers.
//
// SSE2 has no byte shuffle: a character's value is min(c - '0', (c | 0x20) - 'a' + 10), and
// it is a digit exactly when c - '0' <= 9 or (c | 0x20) - 'a' <= 5 (unsigned bytes). SSSE3
// and AVX2 look the two halves of each character up in small tables instead
// (HexDecoderX86Tables.h).
#include "commands/HexDecoderX86.h"

#if OBJSTORE_HEX_X86

#include <immintrin.h>

#include "commands/HexDecoder.h"
#include "commands/HexDecoderX86Tables.h"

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

// The values of 16 characters; classes gets a zero byte for each character that is no
// digit (it is folded into the running minimum).
__attribute__((target("ssse3"))) inline __m128i lookup16(__m128i c, __m128i& classes) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i high =
      _mm_shuffle_epi8(_mm_setr_epi8(OBJSTORE_HEX_HIGH_TABLE), _mm_and_si128(_mm_srli_epi16(c, 4), nibble));
  classes = _mm_min_epu8(classes, _mm_and_si128(_mm_shuffle_epi8(_mm_setr_epi8(OBJSTORE_HEX_LOW_TABLE), c), high));
  return _mm_add_epi8(c, high);
}

// The same for 32 characters, their pairs already joined into 16-bit lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i lookup32(__m256i c, __m256i& classes) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_shuffle_epi8(_mm256_setr_epi8(OBJSTORE_HEX_HIGH_TABLE, OBJSTORE_HEX_HIGH_TABLE),
                                           _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble));
  classes = _mm256_min_epu8(
      classes,
      _mm256_and_si256(_mm256_shuffle_epi8(_mm256_setr_epi8(OBJSTORE_HEX_LOW_TABLE, OBJSTORE_HEX_LOW_TABLE), c), high));
  return _mm256_maddubs_epi16(_mm256_add_epi8(c, high), _mm256_set1_epi16(0x0110));
}

// 32 bytes from 64 characters; classes as for lookup16. The pack works within 128-bit
// halves, giving the 8-byte groups in the order a0 b0 a1 b1; one qword permute puts them
// right (cheaper than loading the quarters in the pack's order).
__attribute__((target("avx2"), always_inline)) inline void decode32(const unsigned char* in, uint8_t* out,
                                                                   __m256i& classes) {
  const __m256i a = lookup32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), classes);
  const __m256i b = lookup32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32)), classes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

__attribute__((target("avx2"), always_inline)) inline bool allDigits(__m256i classes) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())) == 0;
}

}  // namespace

// The two 16-byte loops differ only in how they join pairs; each is compiled for its own
// instruction set, so they are written out twice.
__attribute__((target("sse2"))) bool decodeSse2(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  bool digits = true;
  for (; count - i >= 16; i += 16) {
    __m128i ok = _mm_set1_epi8(-1);
    const __m128i a = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), ok);
    const __m128i b = values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), ok);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairsBySse2(a), pairsBySse2(b)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) digits = decodePairs(in + 2 * i, out + i, 16) && digits;
  }
  return decodePairs(in + 2 * i, out + i, count - i) && digits;
}

__attribute__((target("ssse3"))) bool decodeSsse3(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  bool digits = true;
  for (; count - i >= 16; i += 16) {
    __m128i classes = _mm_set1_epi8(-1);
    const __m128i a = lookup16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), classes);
    const __m128i b = lookup16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), classes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(pairsBySsse3(a), pairsBySsse3(b)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) != 0)
      digits = decodePairs(in + 2 * i, out + i, 16) && digits;
  }
  return decodePairs(in + 2 * i, out + i, count - i) && digits;
}

// Every way out of the wide code clears the upper register halves first (vzeroupper): the
// rule and the SSSE3 loop are legacy SSE code, which runs several times slower after it on
// some processors, and so does the caller's. The compiler adds it by itself only in some
// builds (none with link-time optimisation), so it is written out.
__attribute__((target("avx2"))) bool decodeAvx2(const unsigned char* in, uint8_t* out, size_t count) {
  // Checked once per block of 256 bytes: well-formed text pays for no test in between.
  constexpr size_t kBlock = 256;
  size_t i = 0;
  bool digits = true;
  for (; count - i >= kBlock; i += kBlock) {
    __m256i classes = _mm256_set1_epi8(-1);
#pragma GCC unroll 8
    for (size_t k = 0; k < kBlock; k += 32) decode32(in + 2 * (i + k), out + i + k, classes);
    if (!allDigits(classes)) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, kBlock) && digits;
    }
  }
  for (; count - i >= 32; i += 32) {
    __m256i classes = _mm256_set1_epi8(-1);
    decode32(in + 2 * i, out + i, classes);
    if (!allDigits(classes)) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, 32) && digits;
    }
  }
  _mm256_zeroupper();
  // The rest by the 16-byte loop (every processor with AVX2 has SSSE3), then the rule.
  return decodeSsse3(in + 2 * i, out + i, count - i) && digits;
}

}  // namespace objstore::hex

#endif
