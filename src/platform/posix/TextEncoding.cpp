// POSIX backend: the system's text is UTF-8, the ANSI text of this build; character-set
// tables from iconv.
#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace objstore::platform {

std::string utf8ToAnsi(const std::string& utf8) { return utf8; }

bool singleByteCharacterSet(const std::string& name, int (&table)[256]) {
  iconv_t converter = iconv_open("UTF-32LE", name.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  bool singleByte = true;
  for (int byte = 0; byte < 256 && singleByte; ++byte) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char* inAt = &in;
    size_t inLeft = 1;
    unsigned char out[16];
    char* outAt = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    const size_t converted = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
    const int failure = converted == static_cast<size_t>(-1) ? errno : 0;
    // Sets that compose letters with a following mark hold a letter back until flushed.
    if (failure == 0) iconv(converter, nullptr, nullptr, &outAt, &outLeft);
    const size_t produced = sizeof out - outLeft;
    if (failure == EINVAL) {
      singleByte = false;  // the first byte of a longer sequence
    } else if (failure == 0 && produced == 4) {
      table[byte] = static_cast<int>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24);
    } else {
      table[byte] = byte;
    }
  }
  iconv_close(converter);
  return singleByte;
}

}  // namespace objstore::platform
