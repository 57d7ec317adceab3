// CharacterSets.
#include "config/CharacterSets.h"

#include <cstdint>
#include <cstring>

namespace objstore {

namespace {

struct SingleByteSet {
  const char* name;
  uint16_t high[128];  // the characters of 0x80 to 0xFF, 0 where the byte is refused
};

const SingleByteSet kSets[] = {
#include "config/CharacterSetTables.inc"
};

#include "config/GbkTable.inc"

std::string lowered(const std::string& text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

}  // namespace

DeclaredEncoding declaredEncoding(const std::string& name, int (&table)[256]) {
  std::string lower = lowered(name);
  if (lower == "utf-8" || lower == "utf8") return DeclaredEncoding::kUtf8;
  if (lower == "utf-16") return DeclaredEncoding::kUtf16;
  if (lower == "iso-8859-1" || lower == "iso-latin-1") return DeclaredEncoding::kIsoLatin1;
  if (lower == "us-ascii" || lower == "ascii") return DeclaredEncoding::kAscii;
  if (lower == "gbk") {
    for (int byte = 0; byte < 0x80; ++byte) table[byte] = byte;
    for (int i = 0; i < 128; ++i) table[0x80 + i] = kGbkSingle[i] == 0 ? -2 : kGbkSingle[i];
    return DeclaredEncoding::kGbk;
  }
  if (lower == "iso-latin-2") lower = "iso-8859-2";
  for (const SingleByteSet& set : kSets) {
    if (lower != set.name) continue;
    for (int byte = 0; byte < 0x80; ++byte) table[byte] = byte;
    for (int i = 0; i < 128; ++i) table[0x80 + i] = set.high[i] == 0 ? -1 : set.high[i];
    return DeclaredEncoding::kSingleByte;
  }
  return DeclaredEncoding::kUnknown;
}

int gbkCharacter(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE) return '?';
  return kGbkPairs[lead - 0x81][trail - 0x40];
}

}  // namespace objstore
