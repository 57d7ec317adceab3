// Data as a host uses it: built from the public header alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "objstore/Data.h"

namespace objstore {
namespace {

// Passes the size explicitly, and the buffer holds its own copy, so the string may go away after
// the call.
Data bytesOf(const std::string& text) {
  return Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// Gives the unread bytes only. Consumed ones stay invisible here, which is why the tests check the
// offset separately.
std::string contentOf(const Data& d) {
  return d.size() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// The read position's offset from the buffer start, as appendData answers it.
int32_t offsetOf(Data& d) { return d.appendData(Data()); }

// Three ways to an empty buffer must look alike: no arguments, a fill count of zero, and a null
// source whose length of 5 is ignored.
TEST(DataTest, EmptyBuffersHaveNoData) {
  Data none;
  Data zero(0u, 0xFF);
  Data fromNull(nullptr, 5);
  for (Data* d : {&none, &zero, &fromNull}) {
    EXPECT_EQ(d->size(), 0u);
    EXPECT_EQ(d->data(), nullptr);
    EXPECT_EQ(d->getFirstWord(), 0);
    EXPECT_EQ(d->getSecondWord(), 0);
  }
}

TEST(DataTest, BuiltFromFillOrFromBytes) {
  Data filled(3, 0xAB);
  ASSERT_EQ(filled.size(), 3u);
  EXPECT_EQ(filled.data()[0], 0xAB);
  EXPECT_EQ(filled.data()[2], 0xAB);

  const uint8_t source[] = {1, 2, 3, 4};
  Data copied(source, 4);
  ASSERT_EQ(copied.size(), 4u);
  // A different address shows that the bytes were copied and not merely referred to.
  EXPECT_NE(copied.data(), source);
  EXPECT_EQ(std::vector<uint8_t>(copied.data(), copied.data() + 4), std::vector<uint8_t>(source, source + 4));
}

TEST(DataTest, AdvanceMovesOnlyWithinTheContentAndCompactsOnlyOnOne) {
  // A count larger than the unread content moves nothing at all; it is not cut down to what is
  // left. Compaction is decided separately: with "b" to "e" unread, a count of 9 is refused, yet a
  // compact value of 1 still brings the offset from 1 to 0. A compact value of 2 does nothing.
  struct Case {
    const char* label;
    uint32_t before;  // consumed first, without compaction
    uint32_t count;
    uint8_t compact;
    const char* content;
    int32_t offset;
  } cases[] = {
      {"more than is there", 0, 6, 0, "abcde", 0},
      {"all of it", 0, 5, 0, "", 5},
      {"part", 0, 2, 0, "cde", 2},
      {"part, compacted", 0, 2, 1, "cde", 0},
      {"compact is 1 only", 0, 2, 2, "cde", 2},
      {"too much, still compacted", 1, 9, 1, "bcde", 0},
      {"from a consumed prefix", 1, 4, 0, "", 5},
      {"one more than what is left", 1, 5, 0, "bcde", 1},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    Data d = bytesOf("abcde");
    d.advance(c.before, 0);
    d.advance(c.count, c.compact);
    EXPECT_EQ(contentOf(d), c.content);
    // Checked after the content, because offsetOf itself calls appendData, though with nothing to
    // add.
    EXPECT_EQ(offsetOf(d), c.offset);
  }
}

TEST(DataTest, AnExhaustedBufferStillAnswersAPointer) {
  Data d = bytesOf("ab");
  d.advance(2, 0);
  EXPECT_EQ(d.size(), 0u);
  EXPECT_NE(d.data(), nullptr);  // null only for an empty buffer
  // Nothing is left to consume, but compacting drops the two consumed bytes. The buffer becomes
  // truly empty and answers null.
  d.advance(0, 1);
  EXPECT_EQ(d.data(), nullptr);
}

TEST(DataTest, CompactionMovesTheRestInPlace) {
  Data d = bytesOf("abcde");
  const uint8_t* start = d.data();
  const uint32_t capacity = d.capacity();
  d.advance(2, 1);
  // The same address and capacity show that the three remaining bytes were moved to the front
  // without a new allocation, so compaction does not give memory back.
  EXPECT_EQ(d.data(), start);
  EXPECT_EQ(d.capacity(), capacity);
  EXPECT_EQ(contentOf(d), "cde");
}

TEST(DataTest, AppendAfterAdvanceKeepsTheUnreadBytesAndThePosition) {
  Data d = bytesOf("abcde");
  d.advance(3, 0);
  d.append(reinterpret_cast<const uint8_t*>("XYZ"), 3);
  EXPECT_EQ(contentOf(d), "deXYZ");
  // The consumed "abc" is still in front of the position, so appending does not compact.
  EXPECT_EQ(offsetOf(d), 3);
  d.append(nullptr, 4);  // adds nothing
  EXPECT_EQ(contentOf(d), "deXYZ");
}

TEST(DataTest, GrowsByHalfItsCapacityOrToWhatIsNeeded) {
  // Needed size is compared with capacity plus half of it, rounded down. From 10 full bytes,
  // adding 1 gives 10 + 5 = 15; 4 more just fit; the next one gives 15 + 7 = 22. Adding 30 needs
  // 46, more than 22 + 11 = 33, so the capacity becomes exactly 46.
  struct Step {
    uint32_t add;
    uint32_t capacity;
  } steps[] = {{1, 15}, {4, 15}, {1, 22}, {30, 46}, {0, 46}};
  Data d(10, 0);
  ASSERT_EQ(d.capacity(), 10u);
  uint32_t size = 10;
  const std::vector<uint8_t> bytes(64, 0x5A);
  for (const auto& s : steps) {
    OBJSTORE_TRACE(s.add);
    d.append(bytes.data(), s.add);
    size += s.add;
    EXPECT_EQ(d.size(), size);
    EXPECT_EQ(d.capacity(), s.capacity);
  }
  // Half of nothing is nothing, so the first append to an empty buffer allocates just what it
  // needs.
  Data empty;
  empty.append(bytes.data(), 3);
  EXPECT_EQ(empty.capacity(), 3u);
}

TEST(DataTest, GrowingBeyondWhatASizeCountsRaisesTheLengthErrorAndKeepsTheBuffer) {
  Data d = bytesOf("ab");
  d.advance(1, 0);
  const uint8_t byte = 0;
  // Refused before a single byte is read.
  try {
    // Only one byte lies behind the pointer, so the length has to be refused before any copying
    // starts.
    d.append(&byte, UINT32_MAX);
    FAIL() << "no length error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "vector<T> too long");
  }
  // Content and position must both survive the exception, so a caller that catches it can go on
  // using the buffer.
  EXPECT_EQ(contentOf(d), "b");
  EXPECT_EQ(offsetOf(d), 1);
}

TEST(DataTest, AppendingItsOwnContentSurvivesGrowth) {
  Data d = bytesOf("xabc");
  d.advance(1, 0);
  ASSERT_EQ(d.capacity(), 4u);  // full: the append must reallocate
  // Source and destination are the same object, and growing replaces the memory the source bytes
  // lie in. They must be copied before the old block is released. The answer 1 is the read
  // position, still behind "x".
  EXPECT_EQ(d.appendData(d), 1);
  EXPECT_EQ(contentOf(d), "abcabc");
}

TEST(DataTest, AppendDataTakesTheOtherContentFromItsPosition) {
  Data d = bytesOf("12345");
  d.advance(2, 0);
  Data other = bytesOf("abcdef");
  other.advance(4, 0);
  // The answer is the receiver's own position, 2, not the position of the other buffer, which is
  // 4.
  EXPECT_EQ(d.appendData(other), 2);
  EXPECT_EQ(contentOf(d), "345ef");
  EXPECT_EQ(contentOf(other), "ef");
}

TEST(DataTest, ClearEmptiesTheBufferAndResetsBothWords) {
  Data d = bytesOf("abc");
  d.advance(1, 0);
  d.setFirstWord(7);
  d.setSecondWord(-9);
  d.clear();
  EXPECT_EQ(d.size(), 0u);
  EXPECT_EQ(d.data(), nullptr);
  EXPECT_EQ(d.getFirstWord(), 0);
  EXPECT_EQ(d.getSecondWord(), 0);
  // One byte is appended so that a position left over from before clear() would show as an offset
  // other than 0.
  d.append(reinterpret_cast<const uint8_t*>("z"), 1);
  EXPECT_EQ(offsetOf(d), 0);
}

TEST(DataTest, WordsAreIndependent) {
  Data d;
  // The extreme values show that each word keeps its full signed range and that setting one leaves
  // the other alone.
  d.setFirstWord(INT32_MIN);
  d.setSecondWord(INT32_MAX);
  EXPECT_EQ(d.getFirstWord(), INT32_MIN);
  EXPECT_EQ(d.getSecondWord(), INT32_MAX);
}

TEST(DataTest, WriteTailOverwritesTheLastBytesAndMovesThePositionToThem) {
  // The new position is the end of the buffer minus the count: two of six bytes start at 4. The
  // count is measured against the unread bytes, so 5 is refused when 2 of 6 are consumed. A count
  // of zero succeeds and moves the position to the end, leaving no content but the buffer intact.
  struct Case {
    const char* label;
    uint32_t before;
    const char* bytes;
    uint32_t count;
    bool written;
    const char* content;
    const char* buffer;  // whole buffer afterwards
  } cases[] = {
      {"two of six", 0, "XY", 2, true, "XY", "abcdXY"},
      {"all of it", 0, "UVWXYZ", 6, true, "UVWXYZ", "UVWXYZ"},
      {"nothing", 0, "", 0, true, "", "abcdef"},
      {"longer than the content", 2, "12345", 5, false, "cdef", "abcdef"},
      {"behind a consumed prefix", 2, "Q", 1, true, "Q", "abcdeQ"},
      {"null bytes", 0, nullptr, 1, false, "abcdef", "abcdef"},
  };
  for (const auto& c : cases) {
    OBJSTORE_TRACE(c.label);
    Data d = bytesOf("abcdef");
    d.advance(c.before, 0);
    EXPECT_EQ(d.writeTail(reinterpret_cast<const uint8_t*>(c.bytes), c.count), c.written);
    EXPECT_EQ(contentOf(d), c.content);
    // The bytes in front of the position are still in the same buffer.
    const int32_t offset = offsetOf(d);
    // Steps back from the read position to the buffer's start. This works even when no content is
    // left, since an exhausted buffer still answers a pointer.
    const std::string front(reinterpret_cast<const char*>(d.data()) - offset, offset);
    EXPECT_EQ(front + contentOf(d), c.buffer);
  }
}

TEST(DataTest, WriteTailFromItsOwnBytes) {
  Data d = bytesOf("abcdef");
  // Bytes 0 to 3 go to places 2 to 5, so two of them are overwritten while still needed. A plain
  // forward copy would give "abab".
  EXPECT_TRUE(d.writeTail(d.data(), 4));  // overlapping source and destination
  EXPECT_EQ(contentOf(d), "abcd");
}

// A host's own kind of Data: its content lives elsewhere, reachable only through the
// virtual operations.
class WindowData : public Data {
 public:
  // Only text_ is filled; the base part stays an empty Data. Code that read the base's fields
  // directly would find no bytes and zero words.
  explicit WindowData(const std::string& text) : text_(text) {}
  uint32_t size() const override { return static_cast<uint32_t>(text_.size()); }
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(text_.data()); }
  int32_t getFirstWord() const override { return 11; }
  int32_t getSecondWord() const override { return 22; }

 private:
  std::string text_;
};

TEST(DataTest, CopiesTakeTheContentAndWordsThroughTheVirtualOperations) {
  const WindowData window("seen");
  Data copy(window);
  EXPECT_EQ(contentOf(copy), "seen");
  EXPECT_EQ(copy.getFirstWord(), 11);
  EXPECT_EQ(copy.getSecondWord(), 22);

  // Starts with other content, so the assignment must replace it and not add to it.
  Data target = bytesOf("old");
  target = window;
  EXPECT_EQ(contentOf(target), "seen");
  EXPECT_EQ(target.getSecondWord(), 22);

  Data receiver;
  EXPECT_EQ(receiver.appendData(window), 0);
  EXPECT_EQ(contentOf(receiver), "seen");
}

TEST(DataTest, ACopyHoldsOnlyTheContentAndReadsFromItsStart) {
  Data d = bytesOf("abcde");
  d.advance(2, 0);
  d.setFirstWord(3);
  d.setSecondWord(4);
  Data copy(d);
  EXPECT_EQ(contentOf(copy), "cde");
  // The consumed "ab" is not carried over, so the copy's position is its buffer's start although
  // the source still stands at 2.
  EXPECT_EQ(offsetOf(copy), 0);
  EXPECT_EQ(copy.getFirstWord(), 3);
  EXPECT_EQ(copy.getSecondWord(), 4);

  Data assigned(2, 0);
  assigned = d;
  EXPECT_EQ(contentOf(assigned), "cde");
  EXPECT_EQ(offsetOf(assigned), 0);
  EXPECT_EQ(assigned.getSecondWord(), 4);
}

TEST(DataTest, AssignmentToItselfChangesNothing) {
  Data d = bytesOf("abcde");
  d.advance(2, 0);
  d.setFirstWord(5);
  Data& same = d;
  d = same;
  EXPECT_EQ(contentOf(d), "cde");
  // Assigning from another buffer resets the offset to 0, so the 2 kept here shows that
  // self-assignment leaves the buffer as it is, consumed bytes included.
  EXPECT_EQ(offsetOf(d), 2);
  EXPECT_EQ(d.getFirstWord(), 5);
}

}  // namespace
}  // namespace objstore
