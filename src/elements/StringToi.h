// StringToi: text to a signed 32-bit integer, shared by the string leaf, the message reader
// and the map iterator.
#pragma once

#include <cstdint>
#include <string>

namespace objstore {

// "#" + hexadecimal; "0" + what strtol reads with base 0 (so "010" is 10 and "00x1F" is
// 31); otherwise strtol with base 0. The whole text must be read, or it fails with
// "StringToi: illegal format: " + text. "", "#" and "0" give 0; values beyond 32 bits are
// clamped to the 32-bit range.
int32_t StringToi(const std::string& text);

// The same rule without raising: false when the text is not fully read.
bool tryStringToi(const std::string& text, int32_t& value);

}  // namespace objstore
