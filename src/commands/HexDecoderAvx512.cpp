// The x86 decoders of 512 bits: 64 bytes from 128 characters a step, the last step by masked
// loads and stores (nothing read or written beyond the count). As in the narrower ones, a
// block that holds anything but digits is decoded again by the pair-by-pair rule.
//
// With VBMI one two-register byte permute looks every character up in a 128-entry table at
// once: a digit's value, or 0x80 for anything else. A character of 128 or more (the permute
// reads only 7 bits of the index) shows by its own top bit, so one three-way OR per 64
// characters gathers the top bits of characters and values, and the block is well formed
// when none is set. Without VBMI the nibble tables of the 256-bit decoder serve, four lanes
// at a time, and one masked test per 64 characters keeps the lanes that held digits.
#include "commands/HexDecoderX86.h"

#if OBJSTORE_HEX_X86

#include <immintrin.h>

#include <array>

#include "commands/HexDecoder.h"
#include "commands/HexDecoderX86Tables.h"

#define OBJSTORE_HEX_BW "avx512f,avx512bw"
#define OBJSTORE_HEX_VBMI "avx512f,avx512bw,avx512vbmi"

namespace objstore::hex {

namespace {

constexpr uint8_t kBad = 0x80;

struct alignas(64) Table {
  std::array<uint8_t, 128> bytes;
};

constexpr Table makeValues() {
  Table table{};
  for (int c = 0; c < 128; ++c) {
    table.bytes[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
                     : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                            : kBad;
  }
  return table;
}

// The low byte of each 16-bit lane of two registers: byte 2j of the pair.
constexpr Table makeEvenBytes() {
  Table table{};
  for (int j = 0; j < 64; ++j) table.bytes[j] = static_cast<uint8_t>(2 * j);
  return table;
}

// A 16-entry nibble table in each of the four 128-bit lanes.
constexpr Table fourLanes(const std::array<char, 16>& nibbles) {
  Table table{};
  for (int j = 0; j < 64; ++j) table.bytes[j] = static_cast<uint8_t>(nibbles[j % 16]);
  return table;
}

constexpr Table kValues = makeValues();
constexpr Table kEvenBytes = makeEvenBytes();
constexpr Table kLowNibbles = fourLanes({OBJSTORE_HEX_LOW_TABLE});
constexpr Table kHighNibbles = fourLanes({OBJSTORE_HEX_HIGH_TABLE});

// The first n of 64 lanes (n <= 64).
__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline __mmask64 firstLanes(size_t n) {
  return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
}

// Pairs of values (high, low) in 16-bit lanes to high * 16 + low.
__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline __m512i joinPairs(__m512i v) {
  return _mm512_maddubs_epi16(v, _mm512_set1_epi16(0x0110));
}

struct VbmiTables {
  __m512i low, high, even;
};

// 64 bytes from the 128 characters c0, c1; bad gathers the top bits.
__attribute__((target(OBJSTORE_HEX_VBMI), always_inline)) inline __m512i decode64Vbmi(__m512i c0, __m512i c1,
                                                                                     const VbmiTables& t,
                                                                                     __m512i& bad) {
  const __m512i v0 = _mm512_permutex2var_epi8(t.low, c0, t.high);
  const __m512i v1 = _mm512_permutex2var_epi8(t.low, c1, t.high);
  bad = _mm512_ternarylogic_epi32(bad, v0, c0, 0xFE);  // bad | v0 | c0
  bad = _mm512_ternarylogic_epi32(bad, v1, c1, 0xFE);
  return _mm512_permutex2var_epi8(joinPairs(v0), t.even, joinPairs(v1));
}

__attribute__((target(OBJSTORE_HEX_VBMI), always_inline)) inline bool anyBad(__m512i bad) {
  return _mm512_movepi8_mask(bad) != 0;
}

// The values of 64 characters, their pairs joined into 16-bit lanes; digits loses the lane
// of each character that is no digit (the two classes meet in one masked test).
__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline __m512i lookup64(__m512i c, __mmask64& digits) {
  const __m512i lowTable = _mm512_load_si512(kLowNibbles.bytes.data());
  const __m512i highTable = _mm512_load_si512(kHighNibbles.bytes.data());
  const __m512i high = _mm512_shuffle_epi8(highTable, _mm512_and_si512(_mm512_srli_epi16(c, 4), _mm512_set1_epi8(0x0F)));
  digits = _mm512_mask_test_epi8_mask(digits, _mm512_shuffle_epi8(lowTable, c), high);
  return joinPairs(_mm512_add_epi8(c, high));
}

// 64 bytes from the 128 characters c0, c1. The pack works within 128-bit lanes, giving the
// eight-byte groups in the order a0 b0 a1 b1 ...; one qword permute puts them right.
__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline __m512i decode64Bw(__m512i c0, __m512i c1,
                                                                                 __mmask64& digits) {
  const __m512i packed = _mm512_packus_epi16(lookup64(c0, digits), lookup64(c1, digits));
  return _mm512_permutex2var_epi64(packed, _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), packed);
}

__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline __m512i load(const unsigned char* p) {
  return _mm512_loadu_si512(p);
}

// Of the up to 128 characters at p only the first n are read; the rest are taken as '0',
// a digit, so that they leave the check alone.
__attribute__((target(OBJSTORE_HEX_BW), always_inline)) inline void loadPart(const unsigned char* p, size_t n,
                                                                            __m512i& c0, __m512i& c1) {
  const __m512i zeros = _mm512_set1_epi8('0');
  c0 = _mm512_mask_loadu_epi8(zeros, firstLanes(n), p);
  c1 = _mm512_mask_loadu_epi8(zeros, n > 64 ? firstLanes(n - 64) : 0, p + 64);
}

// Checked once per block of 256 bytes: well-formed text pays for no test in between.
constexpr size_t kBlock = 256;

}  // namespace

// Both decoders clear the upper register halves (vzeroupper) before every call and return,
// as the 256-bit one does.
__attribute__((target(OBJSTORE_HEX_VBMI))) bool decodeAvx512Vbmi(const unsigned char* in, uint8_t* out,
                                                                 size_t count) {
  const VbmiTables t{_mm512_load_si512(kValues.bytes.data()), _mm512_load_si512(kValues.bytes.data() + 64),
                     _mm512_load_si512(kEvenBytes.bytes.data())};
  size_t i = 0;
  bool digits = true;
  for (; count - i >= kBlock; i += kBlock) {
    __m512i bad = _mm512_setzero_si512();
#pragma GCC unroll 4
    for (size_t k = i; k < i + kBlock; k += 64)
      _mm512_storeu_si512(out + k, decode64Vbmi(load(in + 2 * k), load(in + 2 * k + 64), t, bad));
    if (anyBad(bad)) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, kBlock) && digits;
    }
  }
  // The rest 64 bytes a step, the last one partly.
  for (; i < count; i += 64) {
    const size_t n = count - i < 64 ? count - i : 64;
    __m512i c0, c1, bad = _mm512_setzero_si512();
    loadPart(in + 2 * i, 2 * n, c0, c1);
    _mm512_mask_storeu_epi8(out + i, firstLanes(n), decode64Vbmi(c0, c1, t, bad));
    if (anyBad(bad)) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, n) && digits;
    }
  }
  _mm256_zeroupper();
  return digits;
}

__attribute__((target(OBJSTORE_HEX_BW))) bool decodeAvx512Bw(const unsigned char* in, uint8_t* out, size_t count) {
  constexpr __mmask64 kAll = ~__mmask64{0};
  size_t i = 0;
  bool digits = true;
  for (; count - i >= kBlock; i += kBlock) {
    __mmask64 lanes = kAll;
#pragma GCC unroll 4
    for (size_t k = i; k < i + kBlock; k += 64)
      _mm512_storeu_si512(out + k, decode64Bw(load(in + 2 * k), load(in + 2 * k + 64), lanes));
    if (lanes != kAll) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, kBlock) && digits;
    }
  }
  for (; i < count; i += 64) {
    const size_t n = count - i < 64 ? count - i : 64;
    __m512i c0, c1;
    __mmask64 lanes = kAll;
    loadPart(in + 2 * i, 2 * n, c0, c1);
    _mm512_mask_storeu_epi8(out + i, firstLanes(n), decode64Bw(c0, c1, lanes));
    if (lanes != kAll) {
      _mm256_zeroupper();
      digits = decodePairs(in + 2 * i, out + i, n) && digits;
    }
  }
  _mm256_zeroupper();
  return digits;
}

}  // namespace objstore::hex

#endif
