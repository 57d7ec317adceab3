// Other ways of writing a 256-bit hex decoder, the peers the module's AVX2 decoder is judged
// against. Each gives the same bytes for well-formed text; the checked ones also give the
// pair-by-pair rule's answer for any text (a block holding a non-digit is decoded again by
// it), the unchecked ones are only the least such a decoder can cost.
#pragma once

#if defined(__i386__) || defined(__x86_64__)
#define OBJSTORE_BENCH_AVX2_FORMS 1

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "commands/HexDecoder.h"
#include "commands/HexDecoderX86Tables.h"

namespace objstore::bench::avx2 {

constexpr size_t kBlock = 256;

// Values of 32 characters whose pairs are joined into 16-bit lanes; classes gets a zero
// byte for each character that is no digit (the module's lookup).
__attribute__((target("avx2"), always_inline)) inline __m256i pairs32(__m256i c, __m256i& classes) {
  const __m256i high = _mm256_shuffle_epi8(_mm256_setr_epi8(OBJSTORE_HEX_HIGH_TABLE, OBJSTORE_HEX_HIGH_TABLE),
                                           _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F)));
  classes = _mm256_min_epu8(
      classes,
      _mm256_and_si256(_mm256_shuffle_epi8(_mm256_setr_epi8(OBJSTORE_HEX_LOW_TABLE, OBJSTORE_HEX_LOW_TABLE), c), high));
  return _mm256_maddubs_epi16(_mm256_add_epi8(c, high), _mm256_set1_epi16(0x0110));
}

__attribute__((target("avx2"), always_inline)) inline __m256i load(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"), always_inline)) inline bool anyZero(__m256i classes) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(classes, _mm256_setzero_si256())) != 0;
}

// 32 bytes from two whole 32-character loads each: pack, then put the 64-bit groups in order.
__attribute__((target("avx2"), always_inline)) inline void packed32(const unsigned char* in, uint8_t* out,
                                                                   __m256i& classes) {
  const __m256i a = pairs32(load(in), classes), b = pairs32(load(in + 32), classes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
}

// 16 bytes from one 32-character load: a byte shuffle gathers the low bytes of each lane,
// a qword permute joins the lanes.
__attribute__((target("avx2"), always_inline)) inline void shuffled16(const unsigned char* in, uint8_t* out,
                                                                     __m256i& classes) {
  const __m256i lowBytes = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                            0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i gathered = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs32(load(in), classes), lowBytes), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(gathered));
}

// The module's form: half-register loads in the order the pack wants.
__attribute__((target("avx2"), always_inline)) inline void halves32(const unsigned char* in, uint8_t* out,
                                                                   __m256i& classes) {
  const auto* q = reinterpret_cast<const __m128i*>(in);
  const __m256i a = pairs32(_mm256_loadu2_m128i(q + 2, q), classes);
  const __m256i b = pairs32(_mm256_loadu2_m128i(q + 3, q + 1), classes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(a, b));
}

// The block loop shared by the checked forms: step(in, out, classes) decodes Step bytes;
// the rest (less than a block) by the rule.
template <size_t Step, void (*step)(const unsigned char*, uint8_t*, __m256i&)>
__attribute__((target("avx2"), always_inline)) inline bool checked(const unsigned char* in, uint8_t* out,
                                                                  size_t count) {
  size_t i = 0;
  bool digits = true;
  for (; count - i >= kBlock; i += kBlock) {
    __m256i classes = _mm256_set1_epi8(-1);
#pragma GCC unroll 16
    for (size_t k = i; k < i + kBlock; k += Step) step(in + 2 * k, out + k, classes);
    if (anyZero(classes)) {
      _mm256_zeroupper();
      digits = hex::decodePairs(in + 2 * i, out + i, kBlock) && digits;
    }
  }
  _mm256_zeroupper();
  return hex::decodePairs(in + 2 * i, out + i, count - i) && digits;
}

__attribute__((target("avx2"))) inline bool wholeLoadsPacked(const unsigned char* in, uint8_t* out, size_t count) {
  return checked<32, packed32>(in, out, count);
}

__attribute__((target("avx2"))) inline bool wholeLoadsShuffled(const unsigned char* in, uint8_t* out, size_t count) {
  return checked<16, shuffled16>(in, out, count);
}

__attribute__((target("avx2"))) inline bool halfLoadsPacked(const unsigned char* in, uint8_t* out, size_t count) {
  return checked<32, halves32>(in, out, count);
}

// The module's form with no check at all.
__attribute__((target("avx2"))) inline bool halfLoadsUnchecked(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  __m256i classes = _mm256_set1_epi8(-1);
#pragma GCC unroll 8
  for (; count - i >= 32; i += 32) halves32(in + 2 * i, out + i, classes);
  _mm256_zeroupper();
  return hex::decodePairs(in + 2 * i, out + i, count - i);
}

// The plain arithmetic decode (no check) as the compiler vectorises it for AVX2 (with its
// full cost model: the build's own leaves this loop scalar).
__attribute__((target("avx2"), optimize("O3"))) inline bool plainForAvx2(const unsigned char* in, uint8_t* __restrict out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned char h = in[2 * i], l = in[2 * i + 1];
    out[i] = static_cast<uint8_t>((h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10) << 4 |
                                  (l <= '9' ? l - '0' : (l | 0x20) - 'a' + 10));
  }
  _mm256_zeroupper();
  return true;
}

struct Form {
  const char* name;
  bool (*decode)(const unsigned char*, uint8_t*, size_t);
};

inline const Form kForms[] = {
    {"HalfLoadsPacked", halfLoadsPacked},       {"WholeLoadsPacked", wholeLoadsPacked},
    {"WholeLoadsShuffled", wholeLoadsShuffled}, {"HalfLoadsUnchecked", halfLoadsUnchecked},
    {"PlainForAvx2", plainForAvx2},
};

}  // namespace objstore::bench::avx2

#endif
