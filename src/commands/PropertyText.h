// PropertyText: reads and writes the properties of the host's property text, each one an
// element "<Name>value</Name>" in a flat run, addressed by a descriptor such as
// "<Name>Data</Name><Type>ByteArray</Type><Access>Writeable</Access>".
//
// Every operation answers a system error code: 0 success, 1629 wrong type or access,
// 1168 property absent, 122 buffer too small, 1359 descriptor without a name. Outputs are
// left alone when an operation fails (but for getByteArray's length, see there).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/TagStarts.h"

namespace objstore {

class PropertyText {
 public:
  PropertyText() = delete;

  static constexpr std::string_view kCommandNameDescriptor =
      "<Name>CommandName</Name><Type>String</Type><Access>Writeable</Access>";
  static constexpr std::string_view kDataDescriptor =
      "<Name>Data</Name><Type>ByteArray</Type><Access>Writeable</Access>";

  // The text between the first "<name>" and the first "</name>" behind it; failing that,
  // between the ">" that ends the first "<name " (a tag with attributes) and the first
  // "</name>" behind it. False when there is no such element. The value is a view into text.
  static bool elementValue(std::string_view text, std::string_view name, std::string_view& value);
  static bool elementValue(const TagStarts& text, std::string_view name, std::string_view& value);

  // For text that ends with "</name>": the text between the first "<name>" and that last
  // tag. It is what elementValue answers whenever it holds no '<' (then the last tag is
  // the first "</name>" behind the opening one); false when text does not end so or has
  // no "<name>" in front of its end.
  static bool trailingElementValue(const TagStarts& text, std::string_view name, std::string_view& value);

  // Removes the first "<name>...</name>" of text, if there is one, and appends
  // "<name>value</name>". An empty name changes nothing.
  static void setElement(std::string& text, std::string_view name, std::string_view value);

  // The Type and Access elements of a descriptor, compared exactly.
  static bool isString(std::string_view descriptor);
  static bool isByteArray(std::string_view descriptor);
  static bool isWriteable(std::string_view descriptor);

  // The value of the property the descriptor names, whatever its type.
  static int32_t getValue(std::string_view text, std::string_view descriptor, std::string& value);

  // The value of a String property.
  static int32_t getString(std::string_view text, std::string_view descriptor, std::string& value);
  static int32_t getString(const TagStarts& text, std::string_view descriptor, std::string& value);

  // Decodes a ByteArray property (two hexadecimal digits a byte) into buffer. length is set
  // to 0 first, then to the number of bytes the value holds (its length / 2); 122 when that
  // exceeds capacity, and buffer is not written.
  static int32_t getByteArray(std::string_view text, std::string_view descriptor, uint8_t* buffer,
                              uint32_t capacity, uint32_t& length);

  // The hexadecimal text of a ByteArray property, without decoding it (for callers that
  // size their own buffer: it decodes to hex.size() / 2 bytes).
  static int32_t findByteArray(std::string_view text, std::string_view descriptor, std::string_view& hex);
  // The same, for callers that read several properties of one text: its tags are found once.
  static int32_t findByteArray(const TagStarts& text, std::string_view descriptor, std::string_view& hex);
  // Where a ByteArray property would be if the text ends with it, as trailingElementValue
  // tells (1168 when that does not apply): found without reading the value, which is the
  // property's whenever decodeDigits answers true for it. When this succeeds, so does
  // findByteArray.
  static int32_t findTrailingByteArray(const TagStarts& text, std::string_view descriptor, std::string_view& hex);

  // Decodes hex.size() / 2 bytes into out. Each pair of characters is one byte read as a
  // hexadecimal number of up to two digits, either case: reading stops at the first
  // character that is not a digit, so "7z" is 0x07 and "z7" is 0x00. A last odd character
  // is ignored. True when every character of the pairs was a digit.
  static bool decodeHex(std::string_view hex, uint8_t* out);
  // decodeHex, and true when every character of hex, an odd last one too, was a digit.
  static bool decodeDigits(std::string_view hex, uint8_t* out);

  // Decodes a ByteArray property into the bytes that allocate(count) answers. Text that
  // ends with the property (as host text mostly does, with one long value) is decoded
  // without a search through the value; should that value prove to hold anything but
  // digits, the property is found and decoded again, into a second allocate. False, with
  // nothing allocated, when there is no such property or it decodes to more than maxBytes.
  template <class Allocate>
  static bool decodeByteArray(const TagStarts& text, std::string_view descriptor, size_t maxBytes,
                              Allocate&& allocate) {
    std::string_view hex;
    if (findTrailingByteArray(text, descriptor, hex) == 0 && hex.size() / 2 <= maxBytes &&
        decodeDigits(hex, allocate(hex.size() / 2)))
      return true;
    if (findByteArray(text, descriptor, hex) != 0 || hex.size() / 2 > maxBytes) return false;
    decodeHex(hex, allocate(hex.size() / 2));
    return true;
  }

  // Writes a String property: 1629 unless the descriptor is Writeable and String, 1359
  // when it names no property; the element replaces an earlier one and goes to the end.
  static int32_t setString(std::string& text, std::string_view descriptor, std::string_view value);
};

}  // namespace objstore
