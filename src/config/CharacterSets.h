// CharacterSets: the encodings the platform's XML document component reads by the name a
// file declares, and its single-byte sets as it decodes them. The tables are the
// component's own (CharacterSetTables.inc, generated under Wine), the same on both builds:
// neither the system's iconv nor the running system's code pages decide what a file means.
#pragma once

#include <string>

namespace objstore {

enum class DeclaredEncoding {
  kUnknown,     // a name the component refuses
  kUtf8,        // UTF-8, also "UTF8"
  kUtf16,       // UTF-16, read only from a UTF-16 document
  kIsoLatin1,   // ISO-8859-1, also "ISO-Latin-1"
  kAscii,       // US-ASCII, also "ascii"
  kSingleByte,  // windows-1250 to -1258, ISO-8859-2 to -16 (no -12), also "ISO-Latin-2"
  kGbk,         // gbk: code page 936, a lead byte and any byte after it one character
};

// What the component reads a declared name as, in any case. For kSingleByte, table holds
// the character of every byte (bytes below 0x80 stand for themselves) and -1 for a byte the
// set leaves undefined, which the component refuses. For kGbk, the same for the bytes
// that stand alone, and -2 for each lead byte of a pair.
DeclaredEncoding declaredEncoding(const std::string& name, int (&table)[256]);

// The character of a gbk pair: a lead byte and the byte after it ("?" where code page 936
// defines none, both bytes taken, as the component reads it).
int gbkCharacter(unsigned char lead, unsigned char trail);

}  // namespace objstore
