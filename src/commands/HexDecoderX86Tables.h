// The nibble tables of the x86 decoders that look characters up by their two halves
// (SSSE3, AVX2, AVX-512 BW). The high half's entry is what makes a digit's character its
// value when added to it (0xD0 for '0'-'9', 0xC9 for 'A'-'F', 0xA9 for 'a'-'f', wrapping),
// and its bits 4 and 3 are the classes that half allows (0x10 "decimal digit", 0x08
// "letter digit"); the low half's entry holds the classes it allows. They meet only for
// digits. A character of 128 or more finds 0 in the low table (the shuffle's rule for such
// an index).
#pragma once

#define OBJSTORE_HEX_LOW_TABLE \
  0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x10, 0x10, 0x10, 0, 0, 0, 0, 0, 0
#define OBJSTORE_HEX_HIGH_TABLE \
  0, 0, 0, static_cast<char>(0xD0), static_cast<char>(0xC9), 0, static_cast<char>(0xA9), 0, 0, 0, 0, 0, 0, 0, 0, 0
