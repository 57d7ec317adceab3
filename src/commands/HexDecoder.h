// The hexadecimal decoders behind PropertyText::decodeHex: a portable one and, on x86, one
// for each vector instruction set, chosen once by what the processor has. Every decoder
// gives exactly what the pair-by-pair rule gives (up to two digits a byte, either case;
// reading a pair stops at its first character that is no digit), for any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace objstore::hex {

// Decodes count bytes from the 2 * count characters at in; true when every one of them was
// a digit.
using Decoder = bool (*)(const unsigned char* in, uint8_t* out, size_t count);

struct NamedDecoder {
  const char* name;
  Decoder decode;
};

// Whether c is a hexadecimal digit, either case.
bool isDigit(unsigned char c);

// The pair-by-pair rule itself, one pair at a time.
bool decodePairs(const unsigned char* in, uint8_t* out, size_t count);

// Every decoder this processor can run, fastest first; the last is the portable one.
std::vector<NamedDecoder> availableDecoders();

// The first of availableDecoders(), chosen once.
Decoder bestDecoder();

}  // namespace objstore::hex
