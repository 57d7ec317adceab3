// The platform library's std::string and std::list<Command*> as the windows headers spell
// them out: byte by byte as a host of the platform's compiler lays them out and reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "support/Trace.h"
#include "objstore/HostTypes.h"

namespace objstore {
namespace {

// The 24 bytes of a platform std::string: buffer or pointer, size, capacity.
struct RawString {
  // The capacity tells which member counts: 15 means that up to 15 characters and their terminator
  // stand in the buffer, anything larger that the pointer leads to them.
  union {
    char buffer[16];
    char* pointer;
  };
  uint32_t size;
  uint32_t capacity;
};
// raw() reads a Text through this struct, so the sizes must agree; the offsets of size and
// capacity are checked in a test below.
static_assert(sizeof(RawString) == sizeof(Text));

struct RawNode {
  RawNode* next;
  RawNode* prev;
  Command* value;
};
// The list is a ring: head is a node without a command of its own, its next is the first element
// and its prev the last. In an empty list both lead back to head.
struct RawList {
  RawNode* head;
  uint32_t size;
};
static_assert(sizeof(RawList) == sizeof(CommandList));

// This is a view of the same memory, not a copy: it shows later changes and is valid only as long
// as the object lives.
const RawString& raw(const Text& text) { return *reinterpret_cast<const RawString*>(&text); }
const RawList& raw(const CommandList& list) { return *reinterpret_cast<const RawList*>(&list); }

bool isHeapNode(const void* node) {
  // The order matters: HeapSize may only be asked about a block of that heap, which HeapValidate
  // establishes first.
  return HeapValidate(GetProcessHeap(), 0, node) && HeapSize(GetProcessHeap(), 0, node) == sizeof(RawNode);
}

TEST(HostTypesTest, TextReadsThePlatformsStringInPlaceAndOnTheHeap) {
  struct Case {
    const char* text;
    bool inPlace;
  };
  // <Data>3C</Data> has 6 + 2 + 7 = 15 characters, the most that fits in place; one more blank
  // makes 16 and needs the heap.
  const Case cases[] = {{"", true}, {"<Data>3C</Data>", true}, {"<Data>3C</Data> ", false},
                        {"a longer property text than any in-place buffer holds", false}};
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.text);
    const size_t n = std::strlen(c.text);
    RawString s{};
    std::string heapCopy(c.text);
    if (c.inPlace) {
      std::memcpy(s.buffer, c.text, n + 1);
      s.capacity = 15;
    } else {
      s.pointer = heapCopy.data();
      // Rounds up to one less than a multiple of 16: 16 characters give a capacity of 31.
      s.capacity = static_cast<uint32_t>(n | 15);
    }
    s.size = static_cast<uint32_t>(n);
    // Only a reference, so no Text destructor runs on the struct and heapCopy remains the one
    // owner of its characters.
    const Text& text = *reinterpret_cast<const Text*>(&s);
    EXPECT_EQ(std::string_view(text), c.text);
    EXPECT_EQ(text.size(), n);
  }
}

TEST(HostTypesTest, TextMadeHereHasThePlatformsLayout) {
  const Text shortText(std::string("fifteen chars.."));
  EXPECT_EQ(raw(shortText).capacity, 15u);
  EXPECT_EQ(raw(shortText).size, 15u);
  EXPECT_STREQ(raw(shortText).buffer, "fifteen chars..");

  const Text longText(std::string("sixteen chars..."));
  EXPECT_GE(raw(longText).capacity, 16u);
  EXPECT_EQ(raw(longText).size, 16u);
  EXPECT_STREQ(raw(longText).pointer, "sixteen chars...");

  Text copy(longText);
  // A copy must have its own block, as two strings with one pointer would both free it.
  EXPECT_NE(raw(copy).pointer, raw(longText).pointer);
  copy = shortText;
  EXPECT_EQ(copy.str(), "fifteen chars..");
  EXPECT_EQ(offsetof(RawString, size), 16u);
  EXPECT_EQ(offsetof(RawString, capacity), 20u);
}

TEST(HostTypesTest, CommandListNodesAreProcessHeapBlocksEitherSideMayFree) {
  // The three addresses only serve as distinct values; the test never reads through them.
  Command* const a = reinterpret_cast<Command*>(0x1000);
  Command* const b = reinterpret_cast<Command*>(0x2000);
  Command* const c = reinterpret_cast<Command*>(0x3000);
  CommandList list;
  const RawList& r = raw(list);
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, r.head));
  EXPECT_EQ(r.head->next, r.head);
  EXPECT_EQ(r.head->prev, r.head);

  list.push_back(a);
  list.push_back(b);
  ASSERT_EQ(r.size, 2u);
  EXPECT_EQ(r.head->next->value, a);
  EXPECT_EQ(r.head->prev->value, b);
  EXPECT_TRUE(isHeapNode(r.head->next));
  EXPECT_TRUE(isHeapNode(r.head->prev));

  // A node a host of the platform's compiler links in at the end, from the process heap.
  auto* node = static_cast<RawNode*>(HeapAlloc(GetProcessHeap(), 0, sizeof(RawNode)));
  ASSERT_NE(node, nullptr);
  node->value = c;
  node->next = r.head;
  node->prev = r.head->prev;
  r.head->prev->next = node;
  r.head->prev = node;
  // The count is stored apart from the links, so whoever links a node in or out has to correct it
  // too.
  const_cast<RawList&>(r).size = 3;
  EXPECT_EQ(list.toStdList(), (std::list<Command*>{a, b, c}));

  // And one it unlinks and frees itself.
  RawNode* first = r.head->next;
  // Both neighbours are joined before the block is freed, so that the ring never leads through
  // freed memory.
  first->next->prev = r.head;
  r.head->next = first->next;
  const_cast<RawList&>(r).size = 2;
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, first));
  EXPECT_EQ(list.toStdList(), (std::list<Command*>{b, c}));

  list.clear();  // frees the rest, the host's node among them
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(r.head->next, r.head);

  const CommandList fromStd(std::list<Command*>{c, a});
  EXPECT_EQ(fromStd.size(), 2u);
  EXPECT_EQ(fromStd.front(), c);
  EXPECT_EQ(fromStd.back(), a);
}

}  // namespace
}  // namespace objstore
