// The x86 vector decoders: built for every x86 target with per-function instruction sets,
// run only where the processor has them (see availableDecoders).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define OBJSTORE_HEX_X86 1
#else
#define OBJSTORE_HEX_X86 0
#endif

#if OBJSTORE_HEX_X86
namespace objstore::hex {
bool decodeSse2(const unsigned char* in, uint8_t* out, size_t count);
bool decodeSsse3(const unsigned char* in, uint8_t* out, size_t count);
bool decodeAvx2(const unsigned char* in, uint8_t* out, size_t count);
bool decodeAvx512Bw(const unsigned char* in, uint8_t* out, size_t count);
bool decodeAvx512Vbmi(const unsigned char* in, uint8_t* out, size_t count);
}  // namespace objstore::hex
#endif
