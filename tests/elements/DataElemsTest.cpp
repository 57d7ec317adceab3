// The value leaves and StringToi.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "support/Trace.h"
#include "ElementTestSupport.h"
#include "elements/DataElems.h"
#include "elements/MapElem.h"
#include "elements/StringToi.h"
#include "system/Exception.h"

namespace objstore {
namespace {

using test::failureText;

// Runs tables of texts and values through the text-to-integer conversion and the leaf element
// classes, checking what they answer as string, integer and boolean. Failures arrive as
// Win32Exceptions, which failureText turns into their message so that whole texts can be compared.
// The trace at the top of a table loop names the row at work. Copies made by clone belong to the
// caller, so the tests keep them in unique_ptr and check that they stand apart from the original.
TEST(StringToiTest, Conversions) {
  // A # means hexadecimal: #1F is 16 + 15 = 31. One leading 0 is dropped before the rest is read,
  // so 00x1F leaves 0x1F and gives 31, while 0x1F leaves x1F and is rejected. Numbers outside 32
  // bits stop at the nearer limit instead of wrapping, so #FFFFFFFF gives INT32_MAX and not -1.
  struct Case {
    const char* text;
    std::optional<int32_t> value;  // none: the text is rejected
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"#", 0},
      {"42", 42},
      {"-5", -5},
      {"+3", 3},
      {" 7", 7},
      {"#1F", 31},
      {"#1f", 31},
      {"#-1", -1},
      {"010", 10},  // the rest after the leading 0 is read on its own
      {"0010", 8},  // ... so a further 0 makes it octal
      {"00x1F", 31},
      {"0x1F", std::nullopt},
      {"0o17", std::nullopt},
      {"0 5", 5},
      {"7 ", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {" ", std::nullopt},
      {"#G", std::nullopt},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {"999999999999999999", INT32_MAX},  // 18 digits
      {"-999999999999999999", INT32_MIN},
      {"1000000000000000000", INT32_MAX},  // 19
      {"-2147483648", INT32_MIN},
      {"+0", 0},
      {"-07", -7},
      {"1#", std::nullopt},
      {"5-", std::nullopt},
      {"--5", std::nullopt},
      {"#FFFFFFFF", INT32_MAX},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(std::string("text '") + c.text + "'");
    // No row expects -777, so finding it afterwards shows that a rejected text leaves the output
    // argument untouched.
    int32_t value = -777;
    EXPECT_EQ(tryStringToi(c.text, value), c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value, *c.value);
      EXPECT_EQ(StringToi(c.text), *c.value);
    } else {
      EXPECT_EQ(value, -777);
      EXPECT_EQ(failureText([&] { StringToi(c.text); }), std::string("StringToi: illegal format: ") + c.text);
    }
  }
  // A zero byte inside the text is left over, not an end.
  EXPECT_EQ(failureText([] { StringToi(std::string("5\0" "1", 3)); }), std::string("StringToi: illegal format: 5\0" "1", 30));
}

TEST(StringElemTest, Conversions) {
  struct Case {
    // Integer reading also knows words, whatever their case: TrUe gives 1 and No gives 0. Boolean
    // reading does not take 42 for true, and a trailing blank spoils a word for both.
    const char* value;
    std::optional<int32_t> intValue;  // none: intValue fails
    bool booleanValue;
  } cases[] = {
      {"42", 42, false},    {"#1F", 31, false}, {" 7", 7, false},   {"", 0, false},       {"yes", 1, true},
      {"Y", 1, true},       {"TrUe", 1, true},  {"n", 0, false},    {"No", 0, false},     {"false", 0, false},
      {"7 ", std::nullopt, false}, {"maybe", std::nullopt, false}, {"y ", std::nullopt, false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(std::string("value '") + c.value + "'");
    StringElem e(c.value);
    EXPECT_EQ(e.stringValue(), c.value);
    EXPECT_EQ(e.booleanValue(), c.booleanValue);
    if (c.intValue) {
      EXPECT_EQ(e.intValue(), *c.intValue);
    } else {
      EXPECT_EQ(failureText([&] { e.intValue(); }), std::string("StringElem::intValue: convert to integer") + c.value);
    }
  }
}

TEST(StringElemTest, CloneCarriesValueAndAuxiliaryTextAndIsDetached) {
  MapElem parent;
  // The raw pointer is handed to parent and not deleted here; the copies below have no such holder
  // and need their own unique_ptr.
  auto* original = new StringElem("v", "aux");
  ASSERT_EQ(parent.addChild("k", original), nullptr);
  std::unique_ptr<Element> copy(original->clone());
  ASSERT_NE(copy.get(), original);
  EXPECT_EQ(copy->stringValue(), "v");
  EXPECT_EQ(static_cast<StringElem&>(*copy).auxiliary(), "aux");
  // The original is named k under parent at this point, so empty answers show that a clone starts
  // out unattached.
  EXPECT_EQ(copy->getName(), "");
  EXPECT_EQ(copy->getParent(), nullptr);
  std::unique_ptr<Element> publicCopy(original->clonePublic(&parent));
  EXPECT_NE(publicCopy.get(), original);
  EXPECT_EQ(static_cast<StringElem&>(*publicCopy).auxiliary(), "aux");
}

TEST(IntegerElemTest, Conversions) {
  EXPECT_EQ(IntegerElem(-5).stringValue(), "-5");
  EXPECT_EQ(IntegerElem(INT32_MIN).stringValue(), "-2147483648");
  EXPECT_EQ(IntegerElem(12).intValue(), 12);
  EXPECT_FALSE(IntegerElem(0).booleanValue());
  EXPECT_TRUE(IntegerElem(-1).booleanValue());
  // The temporary is gone at the end of this statement, so the 9 read next must come from the
  // copy's own state.
  std::unique_ptr<Element> copy(IntegerElem(9).clone());
  EXPECT_EQ(copy->intValue(), 9);
}

TEST(BooleanElemTest, TextFormAndConversions) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"Y", true},      {"y", true},       {"yes", true},  {"TRUE", true}, {"true ", false},
               {"", false},      {"1", false},      {"no", false},  {"t", false}};
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.text);
    BooleanElem e(c.text);
    EXPECT_EQ(e.booleanValue(), c.value);
    // The text given is not kept: Y comes back as true, and 1, which is not among the accepted
    // words, as false.
    EXPECT_EQ(e.stringValue(), c.value ? "true" : "false");
    EXPECT_EQ(e.intValue(), c.value ? 1 : 0);
  }
  std::unique_ptr<Element> copy(BooleanElem(true).clone());
  EXPECT_TRUE(copy->booleanValue());
}

TEST(DoubleElemTest, Conversions) {
  // The integer form cuts toward zero, so -2.9 gives -2, and 3e9 and -3e9 both give INT32_MIN,
  // unlike the limits of StringToi. The text goes through a float: 16777217 is 2^24 + 1, which a
  // float cannot hold, and prints as 16777216. The boolean tests the double itself, so 0.1 is true
  // although its integer form is 0.
  struct Case {
    double value;
    int32_t intValue;
    const char* text;
    bool booleanValue;
  } cases[] = {
      {2.9, 2, "2.900000", true},
      {-2.9, -2, "-2.900000", true},
      {0.1, 0, "0.100000", true},
      {0.0, 0, "0.000000", false},
      {16777217.0, 16777217, "16777216.000000", true},  // single precision in the text only
      {2147483647.9, INT32_MAX, "2147483648.000000", true},
      {3e9, INT32_MIN, "3000000000.000000", true},  // beyond 32 bits
      {-3e9, INT32_MIN, "-3000000000.000000", true},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.value);
    DoubleElem e(c.value);
    EXPECT_EQ(e.intValue(), c.intValue);
    EXPECT_EQ(e.stringValue(), c.text);
    EXPECT_EQ(e.booleanValue(), c.booleanValue);
  }
  std::unique_ptr<Element> copy(DoubleElem(1.25).clone());
  EXPECT_EQ(static_cast<DoubleElem&>(*copy).value(), 1.25);
}

TEST(NullElemTest, Conversions) {
  NullElem e;
  EXPECT_EQ(e.stringValue(), "");
  EXPECT_FALSE(e.booleanValue());
  EXPECT_EQ(failureText([&] { e.intValue(); }), "NullElem::intValue: not supported");
  std::unique_ptr<Element> copy(e.clone());
  EXPECT_TRUE(copy->isA("NullElem"));
}

TEST(BinaryElemTest, HoldsItsOwnCopyOfTheBytes) {
  uint8_t bytes[] = {0, 1, 2, 250};
  BinaryElem e(bytes, 4);
  // Changing the source after construction shows whether the element kept a pointer to it; byte 0
  // must still read 0.
  bytes[0] = 99;
  ASSERT_EQ(e.binaryLength(), 4);
  ASSERT_NE(e.binaryValue(), nullptr);
  EXPECT_NE(e.binaryValue(), bytes);
  EXPECT_EQ(e.binaryValue()[0], 0);
  EXPECT_EQ(e.binaryValue()[3], 250);

  std::unique_ptr<Element> copy(e.clone());
  EXPECT_NE(copy.get(), &e);
  ASSERT_EQ(copy->binaryLength(), 4);
  EXPECT_NE(copy->binaryValue(), e.binaryValue());
  // The explicit length matters, because the first byte is zero and would end a C string at once.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->binaryValue()), 4),
            std::string(reinterpret_cast<const char*>(e.binaryValue()), 4));
}

TEST(BinaryElemTest, EmptyWithoutBytesAndValueOperationsFail) {
  const uint8_t one = 1;
  // A null pointer, a zero length and a negative length all come out as the same empty element.
  // The checks in the loop are non-fatal, so it goes on until each of the three has reached its
  // owner.
  for (BinaryElem* e : {new BinaryElem(nullptr, 5), new BinaryElem(&one, 0), new BinaryElem(&one, -3)}) {
    std::unique_ptr<BinaryElem> owned(e);
    EXPECT_EQ(e->binaryLength(), 0);
    EXPECT_EQ(e->binaryValue(), nullptr);
    std::unique_ptr<Element> copy(e->clone());
    EXPECT_EQ(copy->binaryLength(), 0);
  }
  BinaryElem e(&one, 1);
  EXPECT_EQ(failureText([&] { e.stringValue(); }), "BinaryElem::stringValue: not supported");
  EXPECT_EQ(failureText([&] { e.intValue(); }), "BinaryElem::intValue: not supported");
  EXPECT_EQ(failureText([&] { e.booleanValue(); }), "BinaryElem::booleanValue: not supported");
}

}  // namespace
}  // namespace objstore
