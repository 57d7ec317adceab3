// Command and NullCommand: construction from property text, comparison, the prototype
// operation, the slot defaults and the guard that keeps exceptions inside.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "commands/NullCommand.h"
#include "objstore/Command.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {
namespace {

// Reads only what size() and data() show, so consumed bytes in front of the read position are left
// out. An exhausted buffer may answer a null pointer, so size() is asked first.
std::vector<uint8_t> contentOf(const Data& d) {
  return d.size() == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(d.data(), d.data() + d.size());
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The length is taken from the string, so a const char* argument ends at its first zero byte. The
// text may be a temporary: Data keeps its own copy of the bytes.
Data dataOf(const std::string& text) {
  return Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(CommandTest, ANewCommandIsEmpty) {
  Command command;
  EXPECT_EQ(command.size(), 0u);
  EXPECT_EQ(command.data(), nullptr);
  EXPECT_EQ(command.getFirstWord(), 0);
  EXPECT_EQ(command.getSecondWord(), 0);
  EXPECT_EQ(command.name(), "");
}

TEST(CommandTest, BuiltFromPropertyTextHoldsTheDecodedDataProperty) {
  // Text that ends with the property is decoded up to its last tag without a search; each
  // "guessed wrong" case must still give the first element's value, in a buffer of its size.
  const std::string digits(600, '4');  // longer than a vector block
  // Digits are decoded in pairs, and two cases fix what an incomplete pair gives. "0A1" yields
  // only 0x0A, because the lone last digit is dropped, while "4z" yields 0x04, the value of the
  // one digit before the bad character. The 600 digits "44..." make 300 bytes of 0x44.
  struct Case {
    const char* label;
    std::string text;
    std::vector<uint8_t> content;
  } cases[] = {
      {"beside other properties", "<CommandName>x</CommandName><Data>3C613E</Data><Other>1</Other>", bytes("<a>")},
      {"ending the text", "<CommandName>x</CommandName><Data>" + digits + "</Data>", std::vector<uint8_t>(300, 0x44)},
      {"guessed wrong: two elements", "<Data>41</Data><Data>42</Data>", {0x41}},
      {"guessed wrong: two long elements", "<Data>" + digits + "</Data><Data>" + digits + "</Data>",
       std::vector<uint8_t>(300, 0x44)},
      {"guessed wrong: a stray closing tag at the end", "<Data>41</Data></Data>", {0x41}},
      {"guessed wrong: an odd '<' before the last tag", "<Data>41<</Data>", {0x41}},
      {"no digit, ending the text", "<Data>4z</Data>", {0x04}},
      {"a stray closing tag in front", "</Data><Data>41</Data>", {0x41}},
      {"the plain tag behind one with attributes", "<Data kind=\"x\">99</Data><Data>41</Data>", {0x41}},
      {"either case", "<Data>0A1b</Data>", {0x0A, 0x1B}},
      {"odd digit count", "<Data>0A1</Data>", {0x0A}},
      {"tag with attributes", "<Data kind=\"hex\">FF00</Data>", {0xFF, 0x00}},
      {"empty value", "<Data></Data>", {}},
      {"no Data property", "<CommandName>rawData</CommandName>", {}},
      {"no closing tag", "<Data>4142", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    Command command{c.text};
    EXPECT_EQ(contentOf(command), c.content);
    EXPECT_EQ(command.capacity(), c.content.size());  // exactly the decoded bytes
    EXPECT_EQ(command.getFirstWord(), 0);
    EXPECT_EQ(command.getSecondWord(), 0);
  }
}

TEST(CommandTest, BuiltFromDataOrBytesCopiesTheContent) {
  // Two of six bytes are consumed before the copy, so the command may hold only "cdef". The first
  // word travels along, while the name stays empty because there is no property text to take it
  // from.
  Data source = dataOf("abcdef");
  source.advance(2, 0);
  source.setFirstWord(9);
  Command fromData(source);
  EXPECT_EQ(contentOf(fromData), bytes("cdef"));
  EXPECT_EQ(fromData.getFirstWord(), 9);
  EXPECT_EQ(fromData.name(), "");

  const uint8_t raw[] = {1, 2, 3};
  Command fromBytes(raw, 3);
  EXPECT_EQ(contentOf(fromBytes), (std::vector<uint8_t>{1, 2, 3}));
  // A null pointer wins over the length given with it: the result is empty and nothing is read.
  EXPECT_EQ(Command(nullptr, 3).size(), 0u);
}

TEST(CommandTest, MatchesComparesContentsOnly) {
  // The consumed counts are applied to each side before comparing. "xxabc" behind 2 and "yabc"
  // behind 1 both leave "abc" and match, and "zz" behind 2 leaves nothing, which equals an empty
  // command.
  struct Case {
    const char* label;
    const char* mine;
    uint32_t myConsumed;
    const char* other;
    uint32_t otherConsumed;
    bool match;
  } cases[] = {
      {"equal", "abc", 0, "abc", 0, true},
      {"equal behind different consumed prefixes", "xxabc", 2, "yabc", 1, true},
      {"one byte differs", "abc", 0, "abd", 0, false},
      {"other longer", "abc", 0, "abcd", 0, false},
      {"other shorter", "abc", 0, "ab", 0, false},
      {"both empty", "", 0, "zz", 2, true},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    Command command(dataOf(c.mine));
    command.advance(c.myConsumed, 0);
    Data other = dataOf(c.other);
    other.advance(c.otherConsumed, 0);
    EXPECT_EQ(command.matches(other), c.match);
    EXPECT_EQ(command.differs(other), !c.match);
  }
}

// differs is the negation of whatever matches answers in a derived class.
class AlwaysMatching : public Command {
 public:
  // Answers true whatever the argument, so the test can tell a virtual call from a direct
  // comparison of contents.
  bool matches(const Data&) const override { return true; }
};

TEST(CommandTest, DiffersAsksMatchesVirtually) {
  AlwaysMatching command;
  // The command is empty and the other side is not, so comparing contents would answer true here.
  // False can only come from the override above.
  EXPECT_FALSE(command.differs(dataOf("anything")));
}

TEST(CommandTest, CreateMakesACommandFromTheText) {
  const Command prototype;
  // create hands over a new object that the caller owns, hence the unique_ptr.
  std::unique_ptr<Command> made(prototype.create("<Data>414243</Data>"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(contentOf(*made), bytes("ABC"));
  EXPECT_EQ(dynamic_cast<NullCommand*>(made.get()), nullptr);
}

TEST(CommandTest, NullCommandCreatesAnEmptyNullCommandWhateverTheText) {
  const NullCommand prototype;
  // The last two texts carry a Data property that a plain Command would decode, so an empty result
  // shows that the text is ignored.
  for (const char* text : {"", "<Data>414243</Data>", "<CommandName>rawData</CommandName><Data>3C3E</Data>"}) {
    OBJSTORE_TRACE(text);
    std::unique_ptr<Command> made(prototype.create(text));
    ASSERT_NE(made, nullptr);
    // The dynamic type matters: an empty plain Command would pass the size and data checks below
    // as well.
    EXPECT_NE(dynamic_cast<NullCommand*>(made.get()), nullptr);
    EXPECT_EQ(made->size(), 0u);
    EXPECT_EQ(made->data(), nullptr);
  }
}

TEST(CommandTest, EverySlotKeepsItsDefault) {
  NullCommand null;
  // A command with content runs beside the empty one, so a default that depended on the content
  // would show up.
  Command plain(dataOf("<message>"));
  for (Command* c : {static_cast<Command*>(&null), &plain}) {
    EXPECT_FALSE(c->isResponse(dataOf("<response requestID=\"0\"/>")));
    EXPECT_FALSE(c->isValid());
    EXPECT_EQ(c->reserved17(5), 1);
    EXPECT_EQ(c->reserved18(), 1);
    EXPECT_FALSE(c->reserved19());
    EXPECT_FALSE(c->reserved21());
    EXPECT_FALSE(c->reserved22(5));
    EXPECT_FALSE(c->reserved23());
    EXPECT_FALSE(c->reserved24(5));
    // reserved25 returns nothing to check, so its default is pinned by the content being the same
    // before and after the call.
    const std::vector<uint8_t> before = contentOf(*c);
    c->reserved25(5);
    EXPECT_EQ(contentOf(*c), before);
  }
}

TEST(CommandTest, GrowingOperationsPassThroughWhenTheyCan) {
  Command command(dataOf("ab"));
  // Consuming "a" leaves it in the buffer in front of the position. That is why appendData below
  // answers 1, the offset of the read position, and not 0.
  command.advance(1, 0);
  command.append(reinterpret_cast<const uint8_t*>("cd"), 2);
  EXPECT_EQ(contentOf(command), bytes("bcd"));
  EXPECT_EQ(command.appendData(dataOf("ef")), 1);
  EXPECT_EQ(contentOf(command), bytes("bcdef"));
}

// Claims more bytes than any buffer may hold; its bytes are never read.
class HugeData : public Data {
 public:
  // Added to the two bytes already held, this size cannot be counted in 32 bits, so the append
  // must be refused.
  uint32_t size() const override { return UINT32_MAX; }
  // Not null, so the refusal has to come from the size and not from a missing source.
  const uint8_t* data() const override { return &byte_; }

 private:
  uint8_t byte_ = 0;
};

TEST(CommandTest, GrowingOperationsThatFailLeaveTheBufferAndSayWhy) {
  Command command(dataOf("ab"));
  const uint8_t byte = 0;

  // Cleared first, so an error left over from earlier code cannot satisfy the check below. It is
  // cleared again before the second operation for the same reason.
  platform::setLastError(0);
  // Data::append raises std::length_error for the same request. Command must keep it inside and
  // leave an error code instead, as append has no return value to report with.
  EXPECT_NO_THROW(command.append(&byte, UINT32_MAX));
  EXPECT_EQ(platform::lastError(), platform::kErrorArithmeticOverflow);
  EXPECT_EQ(contentOf(command), bytes("ab"));

  platform::setLastError(0);
  // Starts at 0, which is also a valid position, so the -1 checked below must have come from the
  // call.
  int32_t answer = 0;
  EXPECT_NO_THROW(answer = command.appendData(HugeData()));
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(platform::lastError(), platform::kErrorArithmeticOverflow);
  EXPECT_EQ(contentOf(command), bytes("ab"));
}

}  // namespace
}  // namespace objstore
