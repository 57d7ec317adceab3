// CriticalSection and CriticalSectionLock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "system/CriticalSection.h"

namespace objstore {
namespace {

// Checks the lock through its effects on real threads: four threads update one plain counter under
// doubly nested locks, and a second thread enters a section whose owner left by an exception.
TEST(CriticalSectionTest, ExcludesOtherThreadsAndNestsInOne) {
  CriticalSection section;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionLock outer(&section);
        CriticalSectionLock inner(&section);  // recursive entry by the same thread
        // Read and write are separate steps, so overlapping threads would lose increments and the
        // sum would fall short of 4 * 20000.
        long v = counter;
        counter = v + 1;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(CriticalSectionTest, LockIsReleasedWhenAnExceptionPasses) {
  CriticalSection section;
  try {
    CriticalSectionLock lock(&section);
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  bool entered = false;
  std::thread other([&] {
    CriticalSectionLock lock(&section);
    entered = true;
  });
  // A section left locked would show as a hang here, not as a failed expectation.
  other.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace objstore
