// The portable hexadecimal decoder, the pair-by-pair rule, and the choice among decoders.
#include "commands/HexDecoder.h"

#include <array>

#include "commands/HexDecoderX86.h"
#include "platform/CpuFeatures.h"

namespace objstore::hex {

namespace {

constexpr uint8_t kNotHex = 0xFF;

constexpr std::array<uint8_t, 256> makeHexDigits() {
  std::array<uint8_t, 256> digits{};
  for (auto& d : digits) d = kNotHex;
  for (int c = '0'; c <= '9'; ++c) digits[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) digits[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) digits[c] = static_cast<uint8_t>(c - 'A' + 10);
  return digits;
}

constexpr std::array<uint8_t, 256> kHexDigits = makeHexDigits();

// A digit's value by byte arithmetic that the compiler turns into vector code of the build's
// own instruction set. Every character that is no digit gives a value of 16 or more, except
// "@" and "`" (both 0x60 once folded to lower case), which special catches.
inline uint8_t digitValue(uint8_t c, uint8_t& values, uint8_t& special) {
  const uint8_t decimal = static_cast<uint8_t>(c - '0');
  const uint8_t folded = static_cast<uint8_t>(c | 0x20);
  const uint8_t value = decimal <= 9 ? decimal : static_cast<uint8_t>(folded - ('a' - 10));
  values |= value;
  special |= static_cast<uint8_t>(folded == 0x60);
  return value;
}

constexpr size_t kBlock = 512;

// Decodes kBlock bytes as if all were digits; false if any character was not one.
bool decodeBlock(const uint8_t* __restrict in, uint8_t* __restrict out) {
  uint8_t values = 0, special = 0;
  for (size_t i = 0; i < kBlock; ++i)
    out[i] = static_cast<uint8_t>(digitValue(in[2 * i], values, special) << 4 |
                                  digitValue(in[2 * i + 1], values, special));
  return ((values & 0xF0) | special) == 0;
}

// Host text is nearly always well formed: blocks take the fast path, and only a block
// holding some other character is decoded again by the rule.
bool decodePortable(const unsigned char* in, uint8_t* out, size_t count) {
  size_t i = 0;
  bool digits = true;
  for (; count - i >= kBlock; i += kBlock)
    if (!decodeBlock(in + 2 * i, out + i)) digits = decodePairs(in + 2 * i, out + i, kBlock) && digits;
  return decodePairs(in + 2 * i, out + i, count - i) && digits;
}

}  // namespace

bool isDigit(unsigned char c) { return kHexDigits[c] < 16; }

bool decodePairs(const unsigned char* in, uint8_t* out, size_t count) {
  bool digits = true;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t high = kHexDigits[in[2 * i]];
    const uint8_t low = kHexDigits[in[2 * i + 1]];
    if ((high | low) < 16) {
      out[i] = static_cast<uint8_t>(high << 4 | low);
    } else {
      out[i] = high < 16 ? high : 0;  // reading stopped at the first character that is no digit
      digits = false;
    }
  }
  return digits;
}

std::vector<NamedDecoder> availableDecoders() {
  std::vector<NamedDecoder> decoders;
#if OBJSTORE_HEX_X86
  const platform::CpuFeatures& cpu = platform::cpuFeatures();
  if (cpu.avx512vbmi) decoders.push_back({"avx512vbmi", decodeAvx512Vbmi});
  if (cpu.avx512bw) decoders.push_back({"avx512bw", decodeAvx512Bw});
  if (cpu.avx2) decoders.push_back({"avx2", decodeAvx2});
  if (cpu.ssse3) decoders.push_back({"ssse3", decodeSsse3});
  if (cpu.sse2) decoders.push_back({"sse2", decodeSse2});
#endif
  decoders.push_back({"portable", decodePortable});
  return decoders;
}

Decoder bestDecoder() {
  static const Decoder best = availableDecoders().front().decode;
  return best;
}

}  // namespace objstore::hex
