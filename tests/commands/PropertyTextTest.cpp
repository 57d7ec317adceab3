// PropertyText: finding and writing elements, the descriptor tests and the result codes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "commands/HexDecoder.h"
#include "commands/PropertyText.h"
#include "platform/ErrorCodes.h"

namespace objstore {
namespace {

using platform::kErrorDatatypeMismatch;
using platform::kErrorInsufficientBuffer;
using platform::kErrorInternalError;
using platform::kErrorNotFound;
using platform::kErrorSuccess;

// Pins down how PropertyText reads and writes properties kept as <name>value</name> elements in
// one flat string. A descriptor is text of the same form: its Name picks the property, and its
// Type and Access decide whether a typed call accepts it. The tests go from the bare search and
// replacement of elements to the calls that take a descriptor, with the hex decoding of byte
// arrays checked against a slow pair-by-pair rule. Outputs are filled with a marker such as
// "poison", 77 or 0xEE beforehand, so that an output left alone can be told from one that was
// written.
constexpr const char* kStringName = "<Name>CommandName</Name><Type>String</Type><Access>Writeable</Access>";
constexpr const char* kByteArray = "<Name>Data</Name><Type>ByteArray</Type><Access>Writeable</Access>";
constexpr const char* kLong = "<Name>Count</Name><Type>Long</Type><Access>Writeable</Access>";
// Differs from kStringName in Access alone, so where the two give different results, Access is the
// reason.
constexpr const char* kReadOnly = "<Name>CommandName</Name><Type>String</Type><Access>ReadOnly</Access>";
// Type and Access would pass the descriptor tests, so only the missing Name can decide the result:
// kErrorNotFound from the getters, kErrorInternalError from setString.
constexpr const char* kNoName = "<Type>String</Type><Access>Writeable</Access>";

TEST(PropertyTextTest, ElementValue) {
  struct Case {
    const char* label;
    const char* text;
    const char* name;
    bool found;
    // Compared only when found is true; in the other rows the loop expects the marker instead.
    const char* value;
  } cases[] = {
      {"plain", "<A>1</A><B>two</B>", "B", true, "two"},
      {"empty value", "<A></A>", "A", true, ""},
      {"first occurrence counts", "<A>1</A><A>2</A>", "A", true, "1"},
      {"tag with attributes", "<A x=\"1\" y='2'>v</A>", "A", true, "v"},
      {"plain tag before one with attributes", "<A x=\"1\">v</A><A>w</A>", "A", true, "w"},
      {"unclosed plain tag after one with attributes", "<A x>v</A><A>w", "A", true, "v"},
      {"unclosed plain tag before one with attributes", "<A>w<A x>v</A>", "A", true, "w<A x>v"},
      {"unclosed plain tag, attributes behind it", "<A>w<Ax><A y>v</B>", "A", false, ""},
      {"name at the very end", "<A", "A", false, ""},
      {"absent", "<A>1</A>", "B", false, ""},
      {"longer name is another element", "<AB>1</AB>", "A", false, ""},
      {"no closing tag", "<A>1", "A", false, ""},
      {"attributes without end of tag", "<A x</A>", "A", false, ""},
      {"stray closing tag in front", "</A><A>1</A>", "A", true, "1"},
      {"only a closing tag in front", "</A><A>1", "A", false, ""},
      {"value is raw text", "<A>a<b>&amp;</A>", "A", true, "a<b>&amp;"},
      {"case matters", "<a>1</a>", "A", false, ""},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    // A failed search must leave the caller's view as it was, while an element found empty must
    // turn it into "". The marker keeps these two outcomes apart.
    std::string_view value = "untouched";
    EXPECT_EQ(PropertyText::elementValue(c.text, c.name, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
  }
  // Text with more tags than the reader keeps places for: elements in front, among and
  // behind them are found as in short text.
  std::string many;
  // Forty self-closing tags, t0 to t39, none of which can be taken for A. The run also holds
  // <t7/>, which is no opening tag <t7>, so the search for t7 has to pass over it and find the
  // real element at the end.
  for (int i = 0; i < 40; ++i) many += "<t" + std::to_string(i) + "/>";
  const std::string longCases[][3] = {
      {"<A>front</A>" + many, "A", "front"},
      {many + "<A>behind</A>", "A", "behind"},
      {"<A>" + many + "</A>", "A", many},
      {many + "<A x=\"1\">attributed</A>", "A", "attributed"},
      {many + "<t7>x</t7>", "t7", "x"},
  };
  for (const auto& c : longCases) {
    OBJSTORE_TRACE(c[2]);
    std::string_view value = "untouched";
    EXPECT_TRUE(PropertyText::elementValue(c[0], c[1], value));
    EXPECT_EQ(value, c[2]);
  }
}

// setElement cuts out the first plain element of the name and appends the new one, so a property
// does not keep its position. With two B elements holding 1 and 2, writing 3 leaves 2 in front of
// 3, and a search for B would then find 2, because the first occurrence counts.
TEST(PropertyTextTest, SetElement) {
  struct Case {
    const char* label;
    const char* text;
    const char* name;
    const char* value;
    const char* result;
  } cases[] = {
      {"new", "<A>1</A>", "B", "2", "<A>1</A><B>2</B>"},
      {"replaced and moved to the end", "<B>old</B><A>1</A>", "B", "new", "<A>1</A><B>new</B>"},
      {"only the first one is removed", "<B>1</B><B>2</B>", "B", "3", "<B>2</B><B>3</B>"},
      {"into empty text", "", "B", "x", "<B>x</B>"},
      {"empty name changes nothing", "<A>1</A>", "", "x", "<A>1</A>"},
      {"tag with attributes is not replaced", "<B k=\"v\">1</B>", "B", "2", "<B k=\"v\">1</B><B>2</B>"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    std::string text = c.text;
    PropertyText::setElement(text, c.name, c.value);
    EXPECT_EQ(text, c.result);
  }
}

// Type and Access must match letter for letter: "string" in lower case and "String " with a
// trailing blank both fail, and a descriptor without Access is not writeable. The type tests do
// not look at Access, so a read-only string is still a string.
TEST(PropertyTextTest, DescriptorTestsCompareExactly) {
  struct Case {
    const char* descriptor;
    bool string, byteArray, writeable;
  } cases[] = {
      {kStringName, true, false, true},
      {kByteArray, false, true, true},
      {kLong, false, false, true},
      {kReadOnly, true, false, false},
      {"<Name>A</Name><Type>string</Type><Access>writeable</Access>", false, false, false},
      {"<Name>A</Name><Type>String </Type>", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.descriptor);
    EXPECT_EQ(PropertyText::isString(c.descriptor), c.string);
    EXPECT_EQ(PropertyText::isByteArray(c.descriptor), c.byteArray);
    EXPECT_EQ(PropertyText::isWriteable(c.descriptor), c.writeable);
  }
}

TEST(PropertyTextTest, GetValueAndGetString) {
  // There is no Count element here, so kLong separates the two getters: getString refuses it for
  // its type, while getValue gets as far as the search and answers kErrorNotFound. Data shows that
  // getValue hands out the digits 3C3E as they stand, without decoding them.
  const std::string text = "<CommandName>rawData</CommandName><Data>3C3E</Data>";
  struct Case {
    const char* label;
    // True calls getString, which insists on the type String; false calls getValue, which takes
    // any type.
    bool asString;
    const char* descriptor;
    int32_t rc;
    const char* value;
  } cases[] = {
      {"string", true, kStringName, kErrorSuccess, "rawData"},
      {"read-only string reads", true, kReadOnly, kErrorSuccess, "rawData"},
      {"byte array as string", true, kByteArray, kErrorDatatypeMismatch, "poison"},
      {"long as string", true, kLong, kErrorDatatypeMismatch, "poison"},
      {"string without name", true, kNoName, kErrorNotFound, "poison"},
      {"absent string", true, "<Name>Other</Name><Type>String</Type>", kErrorNotFound, "poison"},
      {"value of any type", false, kByteArray, kErrorSuccess, "3C3E"},
      {"absent value", false, kLong, kErrorNotFound, "poison"},
      {"value without name", false, kNoName, kErrorNotFound, "poison"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    // Each failing row expects the marker back: on an error the caller's string keeps what it
    // held.
    std::string value = "poison";
    const int32_t rc = c.asString ? PropertyText::getString(text, c.descriptor, value)
                                  : PropertyText::getValue(text, c.descriptor, value);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(value, c.value);
  }
}

TEST(PropertyTextTest, GetByteArrayDecodesPairsOfDigits) {
  uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The call must overwrite this in success and failure alike; 77 matches no expected length.
  uint32_t length = 77;
  // Two pairs in mixed case, 0A and 1b, give the two bytes 0x0A and 0x1B.
  EXPECT_EQ(PropertyText::getByteArray("<Data>0A1b</Data>", kByteArray, buffer, 4, length), kErrorSuccess);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(buffer[0], 0x0A);
  EXPECT_EQ(buffer[1], 0x1B);
  EXPECT_EQ(buffer[2], 0xEE);  // nothing written behind the value

  EXPECT_EQ(PropertyText::getByteArray("<Data>fF7</Data>", kByteArray, buffer, 4, length), kErrorSuccess);
  EXPECT_EQ(length, 1u);  // the odd last digit is ignored
  EXPECT_EQ(buffer[0], 0xFF);
  // Still the byte from the first call: three digits make 3 / 2 = 1 byte, so the lone 7 must not
  // reach the buffer.
  EXPECT_EQ(buffer[1], 0x1B);
}

TEST(PropertyTextTest, GetByteArrayFailures) {
  struct Case {
    const char* label;
    const char* text;
    const char* descriptor;
    uint32_t capacity;
    int32_t rc;
    // When the buffer is too small this is the size needed, 3 for the six digits 010203, so a
    // caller can allocate and call again. The other failures set it to 0.
    uint32_t length;
  } cases[] = {
      {"too small", "<Data>010203</Data>", kByteArray, 2, kErrorInsufficientBuffer, 3},
      {"just enough", "<Data>010203</Data>", kByteArray, 3, kErrorSuccess, 3},
      {"string descriptor", "<Data>0102</Data>", kStringName, 4, kErrorDatatypeMismatch, 0},
      {"long descriptor", "<Count>0102</Count>", kLong, 4, kErrorDatatypeMismatch, 0},
      {"absent", "<Other>0102</Other>", kByteArray, 4, kErrorNotFound, 0},
      {"descriptor without name", "<Data>0102</Data>", "<Type>ByteArray</Type>", 4, kErrorNotFound, 0},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    // The buffer has four bytes whatever capacity the row claims. With a claimed 2, a third byte
    // written would land in memory the test owns and show up as a lost 0xEE.
    std::vector<uint8_t> buffer(4, 0xEE);
    uint32_t length = 77;
    EXPECT_EQ(PropertyText::getByteArray(c.text, c.descriptor, buffer.data(), c.capacity, length), c.rc);
    EXPECT_EQ(length, c.length);
    // A value that does not fit is refused whole: not even the leading bytes that would have
    // fitted are written.
    if (c.rc != kErrorSuccess) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(4, 0xEE));
    }
  }
}

TEST(PropertyTextTest, DecodeHexStopsAtTheFirstCharacterThatIsNoDigit) {
  struct Case {
    const char* hex;
    // One byte for each whole pair. "7z" gives 0x07, the first digit alone; "z7" gives 0x00,
    // because the pair ends before its first digit; "a" is no pair and gives nothing.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"00ff7F", {0x00, 0xFF, 0x7F}},
      {"7z", {0x07}},
      {"z7", {0x00}},
      {"  ", {0x00}},
      {"-1", {0x00}},
      {"0x", {0x00}},
      {"G0", {0x00}},
      {"a", {}},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.hex);
    // The extra byte is a guard: it must still be 0xEE afterwards, which proves that nothing is
    // written past the last pair.
    std::vector<uint8_t> out(c.bytes.size() + 1, 0xEE);
    PropertyText::decodeHex(c.hex, out.data());
    std::vector<uint8_t> expected = c.bytes;
    expected.push_back(0xEE);
    EXPECT_EQ(out, expected);
  }
}

// The rule, one pair at a time: up to two digits, stopping at the first that is none.
uint8_t referencePair(char first, char second) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int high = digit(first), low = digit(second);
  // The first character decides: without a digit there the pair is 0, whatever follows. With only
  // the first a digit its value stands alone, so 7z is 7, while 1b is 1 * 16 + 11 = 27.
  if (high < 0) return 0;
  return static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
}

TEST(PropertyTextTest, EveryDecoderFollowsTheRuleForEveryCharacterAndPosition) {
  // Long runs of digits are decoded many at a time; one odd character anywhere must still
  // give what the pair-by-pair rule gives, whatever its value and position, in every
  // decoder the processor can run (the one decodeHex uses comes first).
  std::string digits;
  // 7 and 22 have no common factor, so 22 steps in a row visit each of the 22 characters once, in
  // both cases of the letters. The text starts 07eF6d and its 3000 characters make 1500 pairs.
  for (int i = 0; i < 3000; ++i) digits.push_back("0123456789abcdefABCDEF"[i * 7 % 22]);
  const std::vector<hex::NamedDecoder> decoders = hex::availableDecoders();
  // The list runs from the decoder decodeHex uses to the portable one. This must hold before the
  // loop below may claim to have tested the decoder in use.
  ASSERT_EQ(decoders.front().decode, hex::bestDecoder());
  EXPECT_STREQ(decoders.back().name, "portable");
  // Positions at the ends of pairs, vector lanes and blocks; sizes that leave tails.
  const size_t positions[] = {0, 1, 15, 16, 31, 32, 33, 62, 63, 64, 65, 127, 1023, 1024, 1500, digits.size() - 1};
  for (const hex::NamedDecoder& decoder : decoders) {
    OBJSTORE_TRACE(decoder.name);
    // The counter is an int because a char could never reach 256, and the loop would not end.
    for (int c = 0; c < 256; ++c) {
      for (size_t position : positions) {
        std::string text = digits;
        text[position] = static_cast<char>(c);
        std::vector<uint8_t> out(text.size() / 2 + 1, 0xEE);
        // Up to the end of this block digits is the decoder's answer, true when every character in
        // the pairs was a hex digit, and hides the string of the same name. The string itself
        // stays unchanged, as the odd character goes into the copy.
        const bool digits =
            decoder.decode(reinterpret_cast<const unsigned char*>(text.data()), out.data(), text.size() / 2);
        std::vector<uint8_t> expected(text.size() / 2);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = referencePair(text[2 * i], text[2 * i + 1]);
        expected.push_back(0xEE);  // nothing written beyond the count
        // The odd last character is no part of a pair: it does not count.
        const bool inPairs = position < 2 * (text.size() / 2);
        // isxdigit gets the int from 0 to 255, not the char from the text, which may be negative
        // and so outside the range it accepts.
        const bool expectDigits = !inPairs || std::isxdigit(c) != 0;
        // The first mismatch ends the test, so a broken decoder gives one message and not up to
        // 256 * 16 = 4096 of them.
        if (out != expected || digits != expectDigits) {
          ADD_FAILURE() << "character " << c << " at " << position << ": all digits answered " << digits;
          return;
        }
      }
    }
    // Counts from 0 to 99 leave tails of many sizes behind the blocks a fast decoder works in. For
    // a count of 0 the answer must be true and the guard byte untouched.
    for (size_t count = 0; count < 100; ++count) {
      std::vector<uint8_t> out(count + 1, 0xEE);
      ASSERT_TRUE(decoder.decode(reinterpret_cast<const unsigned char*>(digits.data()), out.data(), count)) << count;
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], referencePair(digits[2 * i], digits[2 * i + 1])) << count;
      ASSERT_EQ(out[count], 0xEE) << count;
    }
  }
}

TEST(PropertyTextTest, SetStringCodesAndTextOnFailure) {
  struct Case {
    const char* label;
    const char* descriptor;
    int32_t rc;
    // Null means that the call must leave the text exactly as it was.
    const char* result;
  } cases[] = {
      {"written", kStringName, kErrorSuccess, "<Data>00</Data><CommandName>new</CommandName>"},
      {"read-only", kReadOnly, kErrorDatatypeMismatch, nullptr},
      {"byte array", kByteArray, kErrorDatatypeMismatch, nullptr},
      {"long", kLong, kErrorDatatypeMismatch, nullptr},
      {"no name", kNoName, kErrorInternalError, nullptr},
  };
  const std::string original = "<CommandName>old</CommandName><Data>00</Data>";
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    std::string text = original;
    EXPECT_EQ(PropertyText::setString(text, c.descriptor, "new"), c.rc);
    EXPECT_EQ(text, c.result ? c.result : original);
  }
}

TEST(PropertyTextTest, APropertyWrittenTwiceOccursOnceAtTheEndWithTheSecondValue) {
  std::string text = "<CommandName>first</CommandName><Data>00</Data>";
  ASSERT_EQ(PropertyText::setString(text, kStringName, "second"), kErrorSuccess);
  // This write has to find the element the first one appended at the end. If it only looked at the
  // old position, second and third would both stay in the text.
  ASSERT_EQ(PropertyText::setString(text, kStringName, "third"), kErrorSuccess);
  EXPECT_EQ(text, "<Data>00</Data><CommandName>third</CommandName>");
  std::string value;
  EXPECT_EQ(PropertyText::getString(text, kStringName, value), kErrorSuccess);
  EXPECT_EQ(value, "third");
}

TEST(PropertyTextTest, SetStringWithAValueTakenFromTheTextItself) {
  std::string text = "<CommandName>abc</CommandName><X>1</X>";
  // <CommandName> is 13 characters long, so the view covers abc inside the very string setString
  // is about to change. Once the old element is cut out only the eight characters <X>1</X> remain
  // and offset 13 lies past them, so the value has to be secured before the removal.
  const std::string_view inside = std::string_view(text).substr(13, 3);  // "abc"
  ASSERT_EQ(PropertyText::setString(text, kStringName, inside), kErrorSuccess);
  EXPECT_EQ(text, "<X>1</X><CommandName>abc</CommandName>");
}

}  // namespace
}  // namespace objstore
