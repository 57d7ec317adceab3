// The virtual-table layout a host relies on: every operation in its fixed slot, built from
// the public headers alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "objstore/Interpreter.h"

namespace objstore {
namespace {

// Under the Itanium C++ ABI (GCC and Clang on Linux, and mingw-w64) a pointer to a virtual
// member function holds 1 + the byte offset of its entry in the virtual table. Answers the
// entry's index, or -1 for a member that is not virtual.
template <class Member>
long tableIndex(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(uintptr_t), "not an Itanium member pointer");
  uintptr_t words[2];
  std::memcpy(words, &member, sizeof words);
  if ((words[0] & 1) == 0) return -1;
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

struct Slot {
  const char* name;
  long index;
  long slot;
};

// Slot 1 is the destructor. Natively it takes two entries (the Itanium ABI's complete and
// deleting destructors); on Windows it is one, the platform compiler's deleting destructor,
// spelled out as destroy(). So slot n (n > 1) is entry n, or entry n - 1 on Windows.
constexpr long kDestructorEntries = OBJSTORE_SPELLED_OUT_ABI ? 1 : 2;

// The name goes with the failure message, not into a SCOPED_TRACE: on Windows the trace's
// first use makes GoogleTest start a thread that watches this one, and that thread, still
// waiting when the process exits, crashed the exit under Wine on a loaded machine.
void expectSlots(const Slot* begin, const Slot* end) {
  for (const Slot* s = begin; s != end; ++s) EXPECT_EQ(s->index, s->slot - 2 + kDestructorEntries) << s->name;
}

// Slot 1: the virtual destructor natively, destroy(flags) as the first entry on Windows.
template <class T>
void expectDestructorInSlotOne() {
#if OBJSTORE_SPELLED_OUT_ABI
  EXPECT_EQ(tableIndex(&T::destroy), 0);
  static_assert(std::is_same_v<decltype(&T::destroy), void* (T::*)(unsigned int)>);
#else
  EXPECT_TRUE(std::has_virtual_destructor_v<T>);
#endif
}

TEST(AbiLayoutTest, DataOperationsSitInTheirSlots) {
  const Slot slots[] = {
      {"size", tableIndex(&Data::size), 2},
      {"data", tableIndex(&Data::data), 3},
      {"advance", tableIndex(&Data::advance), 4},
      {"setFirstWord", tableIndex(&Data::setFirstWord), 5},
      {"setSecondWord", tableIndex(&Data::setSecondWord), 6},
      {"getSecondWord", tableIndex(&Data::getSecondWord), 7},
      {"getFirstWord", tableIndex(&Data::getFirstWord), 8},
      {"append", tableIndex(&Data::append), 9},
      {"appendData", tableIndex(&Data::appendData), 10},
      {"clear", tableIndex(&Data::clear), 11},
      {"writeTail", tableIndex(&Data::writeTail), 12},
  };
  expectSlots(std::begin(slots), std::end(slots));
  expectDestructorInSlotOne<Data>();
}

TEST(AbiLayoutTest, CommandContinuesDataAndItsOverridesKeepDataSlots) {
  const Slot slots[] = {
      {"append", tableIndex(&Command::append), 9},
      {"appendData", tableIndex(&Command::appendData), 10},
      {"matches", tableIndex(&Command::matches), 13},
      {"differs", tableIndex(&Command::differs), 14},
      {"create", tableIndex(&Command::create), 15},
      {"isResponse", tableIndex(&Command::isResponse), 16},
      {"reserved17", tableIndex(&Command::reserved17), 17},
      {"reserved18", tableIndex(&Command::reserved18), 18},
      {"reserved19", tableIndex(&Command::reserved19), 19},
      {"isValid", tableIndex(&Command::isValid), 20},
      {"reserved21", tableIndex(&Command::reserved21), 21},
      {"reserved22", tableIndex(&Command::reserved22), 22},
      {"reserved23", tableIndex(&Command::reserved23), 23},
      {"reserved24", tableIndex(&Command::reserved24), 24},
      {"reserved25", tableIndex(&Command::reserved25), 25},
  };
  expectSlots(std::begin(slots), std::end(slots));
  EXPECT_TRUE((std::is_base_of_v<Data, Command>));
  expectDestructorInSlotOne<Command>();
}

TEST(AbiLayoutTest, CommandManagerOperationsSitInTheirSlots) {
  const Slot slots[] = {
      {"registerCommand", tableIndex(&CommandManager::registerCommand), 2},
      {"createFromData", tableIndex(&CommandManager::createFromData), 3},
      {"createCommand", tableIndex(&CommandManager::createCommand), 4},
      {"getCommandList", tableIndex(&CommandManager::getCommandList), 5},
      {"releaseCommand", tableIndex(&CommandManager::releaseCommand), 6},
      {"releaseCommandList", tableIndex(&CommandManager::releaseCommandList), 7},
  };
  expectSlots(std::begin(slots), std::end(slots));
  expectDestructorInSlotOne<CommandManager>();
}

TEST(AbiLayoutTest, PacketManagerHasNoDestructorInItsTable) {
  // Its first operation is the table's first entry.
  EXPECT_EQ(tableIndex(&PacketManager::interpretPacket), 0);
  EXPECT_EQ(tableIndex(&PacketManager::resetTarget), 1);
  EXPECT_FALSE(std::has_virtual_destructor_v<PacketManager>);
}

TEST(AbiLayoutTest, ExportsHaveThePointerTypesAHostCallsThemThrough) {
  static_assert(std::is_same_v<decltype(&InterpreterInitialize), InterpreterInitializeFunction>);
  static_assert(std::is_same_v<decltype(&InterpreterUninitialize), InterpreterUninitializeFunction>);
  static_assert(std::is_same_v<decltype(&GetCommandManager), GetCommandManagerFunction>);
  static_assert(std::is_same_v<decltype(&GetPacketManager), GetPacketManagerFunction>);
  // A member that is not virtual is told apart, so the checks above cannot pass by accident.
  EXPECT_EQ(tableIndex(&Data::capacity), -1);
}

}  // namespace
}  // namespace objstore
