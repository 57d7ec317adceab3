// A plug-in host loads and unloads the module again and again: every cycle loads the file,
// starts the module, writes a log record through its named mutex and reads its switches
// from the registry, stops it and unloads it. The process's memory mappings, its open
// handles, its heap and its resident memory must end where they stood after the first
// cycles (the platform's loader and allocator settle in those): anything a cycle leaves behind would
// add up over the run (one mapping per cycle made dlopen fail after about 65,000 of them).
// The cycles come from the build: 25,000 natively (a mapping or a handle left per cycle
// shows after a few; a heap block left per cycle, 32 bytes at the least, adds up to more
// than the heap's slack); 500 under the sanitizers, whose
// allocator keeps freed memory in quarantine and maps more of it as it goes (there only the
// handles are held, and LeakSanitizer checks the exit for what the cycles left); 500 under
// Wine, where every load of the module file takes one TLS index
// that its unload does not give back, and a process has 1,088 of them. The windows module
// carries its own static copy of the C and C++ runtime, whose one-time data is made again
// by every load; the unload now frees the largest piece, the C++ runtime's emergency
// exception pool (it was 18 KiB of heap a cycle), and what is left, under 1 KiB of heap a
// cycle, is held to a wider slack there; the resident set is printed, not held. An open
// fault of the windows build, not of the module's own code.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ProcessMemory.h"
#include "whole/FaultFixture.h"

namespace objstore {
namespace {

constexpr int kCycles = OBJSTORE_UNLOAD_CYCLES;
constexpr int kWarmUp = kCycles / 100 > 20 ? kCycles / 100 : 20;
// Allocator bookkeeping may move the resident set a little; a leak of one small object
// per cycle would move it by more than this over the run.
constexpr uint64_t kResidentSlack = 2u << 20;
// Natively the heap in use moved by 12 KiB over 100,000 cycles: one leaked block a cycle
// (32 bytes at the least) passes this slack within 25,000. Under Wine the runtime's one-time data is about 0.8 KiB a cycle.
constexpr uint64_t kHeapSlack = uint64_t{OBJSTORE_UNLOAD_HEAP_SLACK_KIB} << 10;
// The loader and the C library may keep a mapping or handle of their own for a while.
constexpr uint64_t kResourceSlack = 2;

class UnloadTest : public test::VendorFaultTest {};

TEST_F(UnloadTest, LoadingAndUnloadingLeavesNothingBehind) {
  copyModule("vlul", nullptr);
  writeSwitches(loggerKey(test::kTableVendor), {{"startLog", 1}, {"All", 0}, {"ObjInterpreter", 8}});
  auto cycle = [&] {
    test::HostedModule module(modulePath);
    ASSERT_TRUE(module.loaded()) << module.error();
    ASSERT_EQ(module.initialize(), 0);
    ASSERT_NE(module.commands(), nullptr);  // a getter trace: the mutex, the log, the store
    ASSERT_EQ(module.uninitialize(), 0);
  };
  for (int i = 0; i < kWarmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
  platform::ProcessResources before, after;
  platform::ProcessMemory memoryBefore, memoryAfter;
  ASSERT_TRUE(platform::processResources(before));
  ASSERT_TRUE(platform::processMemory(memoryBefore));
  for (int i = kWarmUp; i < kCycles; ++i) {
    ASSERT_NO_FATAL_FAILURE(cycle()) << "cycle " << i;
  }
  ASSERT_TRUE(platform::processResources(after));
  ASSERT_TRUE(platform::processMemory(memoryAfter));
  std::printf("%d cycles: mappings %llu -> %llu, handles %llu -> %llu, resident %.1f -> %.1f MiB, heap in use %.3f -> %.3f MiB\n", kCycles,
              static_cast<unsigned long long>(before.mappings), static_cast<unsigned long long>(after.mappings),
              static_cast<unsigned long long>(before.handles), static_cast<unsigned long long>(after.handles),
              memoryBefore.residentBytes / 1048576.0, memoryAfter.residentBytes / 1048576.0,
              memoryBefore.heapInUseBytes / 1048576.0, memoryAfter.heapInUseBytes / 1048576.0);
  if (OBJSTORE_UNLOAD_CHECK_MAPPINGS) {
    EXPECT_LE(after.mappings, before.mappings + kResourceSlack);
  }
  EXPECT_LE(after.handles, before.handles + kResourceSlack);
  if (OBJSTORE_UNLOAD_CHECK_RESIDENT) {
    EXPECT_LE(memoryAfter.residentBytes, memoryBefore.residentBytes + kResidentSlack);
  }
  if (kHeapSlack != 0) {
    ASSERT_TRUE(memoryBefore.heapKnown);
    EXPECT_LE(memoryAfter.heapInUseBytes, memoryBefore.heapInUseBytes + kHeapSlack);
  }
  EXPECT_EQ(test::tallyLog(logFile).records, static_cast<uint64_t>(kCycles));
}

}  // namespace
}  // namespace objstore
