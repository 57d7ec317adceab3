// The floor of every hex-decoding row: each digit's value by arithmetic, over text known to
// be well formed; the compiler turns the loop into vector code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace objstore::bench {

inline uint8_t plainDigitValue(unsigned char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

inline void plainHexDecode(const std::string& hex, uint8_t* __restrict out) {
  const auto* in = reinterpret_cast<const unsigned char*>(hex.data());
  for (size_t i = 0, n = hex.size() / 2; i < n; ++i)
    out[i] = static_cast<uint8_t>(plainDigitValue(in[2 * i]) << 4 | plainDigitValue(in[2 * i + 1]));
}

}  // namespace objstore::bench
