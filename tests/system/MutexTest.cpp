// Mutex and InterProcessLock, within one process and across processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "system/Exception.h"
#include "support/ChildRole.h"
#include "support/TestEnvironment.h"
#include "system/Mutex.h"
#include "platform/NamedMutex.h"
#include "system/Security.h"

namespace objstore {
namespace {

using test::startChild;

// Exit 0 when the named mutex could be acquired within the given milliseconds, 1 when the
// wait timed out; the mutex is released again before exit.
OBJSTORE_CHILD_ROLE(tryAcquire) {
  Mutex m(false, args.at(0), true);
  bool got = m.acquire(static_cast<uint32_t>(std::stoul(args.at(1))));
  m.release();
  return got ? 0 : 1;
}

// Acquires twice and exits without releasing.
OBJSTORE_CHILD_ROLE(acquireAndExit) {
  Mutex m(false, args.at(0), true);
  m.acquire(platform::kInfinite);
  m.acquire(platform::kInfinite);
  return 0;
}

// Increments the counter in a shared file by read-modify-write, under the named mutex.
OBJSTORE_CHILD_ROLE(increment) {
  Mutex m(false, args.at(0), true);
  const std::string file = args.at(1);
  const int rounds = std::stoi(args.at(2));
  for (int i = 0; i < rounds; ++i) {
    InterProcessLock lock(m);
    long value = 0;
    {
      std::ifstream in(file);
      in >> value;
      if (!in) return 3;
    }
    std::ofstream out(file, std::ios::trunc);
    out << value + 1;
    if (!out) return 4;
  }
  return 0;
}

// Takes the platform mutex args[0] once and exits without releasing it.
OBJSTORE_CHILD_ROLE(takeAndExit) {
  static platform::MutexHandle m = nullptr;  // held to the end on purpose, and still reachable
  m = platform::createMutex(nullptr, false, args.at(0).c_str());
  return m && platform::waitForMutex(m, platform::kInfinite) == platform::WaitResult::Signalled ? 0 : 3;
}

// Exit 0 when an InterProcessLock waiting args[1] ms held the mutex, 1 when it did not.
OBJSTORE_CHILD_ROLE(boundedLock) {
  Mutex m(false, args.at(0), true);
  InterProcessLock lock(m, static_cast<uint32_t>(std::stoul(args.at(1))));
  return lock.held() ? 0 : 1;
}

// Exit 0 when one attempt that does not wait took the mutex args[0], 1 when it did not.
OBJSTORE_CHILD_ROLE(oneAttempt) {
  Mutex m(false, args.at(0), true);
  InterProcessLock lock(m, 0, InterProcessLock::AtZero::OneAttempt);
  return lock.held() ? 0 : 1;
}

int childExit(const std::string& role, const std::vector<std::string>& args) {
  auto child = startChild(role, args);
  if (!child.running()) return -2;
  return child.wait();
}

class MutexTest : public ::testing::Test {
 protected:
  test::TestEnvironment env;
  std::string name = env.uniqueName("objstore_mutex");
};

TEST_F(MutexTest, AcquireZeroIsFalseEvenWhenFree) {
  Mutex m(false, name, true);
  EXPECT_FALSE(m.acquire(0));
  EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 0);  // and it was not taken
}

TEST_F(MutexTest, TwoProcessesOpeningOneNameShareOneMutex) {
  Mutex m(false, name, true);
  ASSERT_TRUE(m.acquire(platform::kInfinite));
  EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 1);
  m.release();
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, InitialOwnerHoldsItFromConstruction) {
  Mutex m(true, name, true);
  EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 1);
  m.release();
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, OneReleaseUndoesEveryAcquisition) {
  Mutex m(false, name, true);
  ASSERT_TRUE(m.acquire(platform::kInfinite));
  ASSERT_TRUE(m.acquire(1000));
  m.release();
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, ReleaseByANonOwnerChangesNothing) {
  Mutex m(false, name, true);
  ASSERT_TRUE(m.acquire(platform::kInfinite));
  std::thread other([&] { m.release(); });
  other.join();
  EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 1);
  m.release();  // the owner's count was left intact: one release frees it
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, TimeOutIsFalseNotAnError) {
  Mutex m(false, name, true);
  ASSERT_TRUE(m.acquire(platform::kInfinite));
  std::atomic<int> answer{-1};
  std::thread other([&] {
    Mutex same(false, name, true);
    answer = same.acquire(50) ? 1 : 0;
  });
  other.join();
  EXPECT_EQ(answer, 0);
  m.release();
}

TEST_F(MutexTest, AbandonedMutexIsAcquiredAndWorksOn) {
  Mutex m(false, name, true);
  ASSERT_EQ(childExit("acquireAndExit", {name}), 0);
  ASSERT_TRUE(m.acquire(5000));
  m.release();
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
  ASSERT_TRUE(m.acquire(1000));
  EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 1);
  m.release();
}

// The platform's answer, which Mutex counts as acquired: the next owner learns that the
// last one, a process or a thread, ended holding the mutex; a mutex given back is not.
TEST_F(MutexTest, AnOwnerThatEndedHoldingItMakesTheNextWaitAnswerAbandoned) {
  SecurityEveryone everyone(false);  // as the children's mutexes
  platform::MutexHandle m = platform::createMutex(everyone.attributes(), false, name.c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(childExit("takeAndExit", {name}), 0);
  EXPECT_EQ(platform::waitForMutex(m, 5000), platform::WaitResult::Abandoned);
  ASSERT_TRUE(platform::releaseMutex(m));
  EXPECT_EQ(platform::waitForMutex(m, 5000), platform::WaitResult::Signalled);
  ASSERT_TRUE(platform::releaseMutex(m));

  std::thread owner([&] { EXPECT_EQ(platform::waitForMutex(m, 5000), platform::WaitResult::Signalled); });
  owner.join();
  EXPECT_EQ(platform::waitForMutex(m, 5000), platform::WaitResult::Abandoned);
  ASSERT_TRUE(platform::releaseMutex(m));
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);  // and other processes get it again
  platform::closeMutex(m);
}

// The levels of a thread that ended holding the mutex are not the new owner's: one
// release gives it back.
TEST_F(MutexTest, AfterAnAbandonedWaitOneReleaseFreesIt) {
  Mutex m(false, name, true);
  std::thread owner([&] {
    m.acquire(platform::kInfinite);
    m.acquire(platform::kInfinite);
  });
  owner.join();
  ASSERT_TRUE(m.acquire(5000));
  EXPECT_NO_THROW(m.release());
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, TimedWaitAgainstAnotherProcessEndsNearItsTime) {
  Mutex m(false, name, true);
  ASSERT_TRUE(m.acquire(platform::kInfinite));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(childExit("tryAcquire", {name, "300"}), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(20));
  m.release();
}

TEST_F(MutexTest, InterProcessLockOnUnnamedMutexRaisesAndAcquiresNothing) {
  Mutex unnamed(false, "", true);
  try {
    InterProcessLock lock(unnamed);
    FAIL() << "no exception";
  } catch (const Win32Exception& e) {
    EXPECT_EQ(e.message(), "InterProcessLock has no name");
    EXPECT_EQ(e.code(), 0);
  }
  std::atomic<bool> got{false};
  std::thread other([&] {
    got = unnamed.acquire(1000);
    unnamed.release();
  });
  other.join();
  EXPECT_TRUE(got);
}

TEST_F(MutexTest, InterProcessLockHoldsForItsBlock) {
  Mutex m(false, name, true);
  {
    InterProcessLock lock(m);
    EXPECT_EQ(childExit("tryAcquire", {name, "100"}), 1);
  }
  EXPECT_EQ(childExit("tryAcquire", {name, "2000"}), 0);
}

TEST_F(MutexTest, ABoundedInterProcessLockGivesUpAtItsTimeAndReleasesNothing) {
  Mutex m(false, name, true);
  {
    InterProcessLock free(m, 1000);
    EXPECT_TRUE(free.held());
    InterProcessLock nested(m, 1000);  // the owning thread's own levels nest
    EXPECT_TRUE(nested.held());
    EXPECT_EQ(childExit("boundedLock", {name, "100"}), 1);
  }
  EXPECT_EQ(childExit("boundedLock", {name, "2000"}), 0);

  ASSERT_TRUE(m.acquire(platform::kInfinite));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(childExit("boundedLock", {name, "300"}), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  {
    InterProcessLock none(m, 0);  // a wait of 0 acquires nothing, even for the owner
    EXPECT_FALSE(none.held());
  }  // so its end must not give back the levels acquired further out
  EXPECT_EQ(childExit("boundedLock", {name, "100"}), 1);
  m.release();
  EXPECT_EQ(childExit("boundedLock", {name, "2000"}), 0);
}

// One attempt takes a free mutex and nests for its owner; held by another process or
// another thread, it answers false without waiting.
TEST_F(MutexTest, OneAttemptTakesAFreeMutexAndDoesNotWaitForAHeldOne) {
  Mutex m(false, name, true);
  EXPECT_EQ(childExit("oneAttempt", {name}), 0);
  {
    InterProcessLock held(m, 0, InterProcessLock::AtZero::OneAttempt);
    ASSERT_TRUE(held.held());
    InterProcessLock nested(m, 0, InterProcessLock::AtZero::OneAttempt);
    EXPECT_TRUE(nested.held());
    EXPECT_EQ(childExit("oneAttempt", {name}), 1);
    std::thread([&] { EXPECT_FALSE(m.tryAcquire()); }).join();
  }
  EXPECT_EQ(childExit("oneAttempt", {name}), 0);  // every level given back
}

TEST_F(MutexTest, NamesThatDifferOnlyInOddCharactersAreDistinct) {
  Mutex a(false, name + "/x", true);
  Mutex b(false, name + "_2Fx", true);
  ASSERT_TRUE(a.acquire(platform::kInfinite));
  EXPECT_EQ(childExit("tryAcquire", {name + "_2Fx", "2000"}), 0);
  a.release();
}

TEST_F(MutexTest, EightProcessesCountWithoutLosingAnUpdate) {
  const std::string counter = (env.root() / "counter.txt").string();
  { std::ofstream(counter) << 0; }
  std::vector<platform::ChildProcess> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(startChild("increment", {name, counter, "2000"}));
    ASSERT_TRUE(children.back().running());
  }
  for (auto& c : children) EXPECT_EQ(c.wait(), 0);
  long value = -1;
  std::ifstream(counter) >> value;
  EXPECT_EQ(value, 16000);
}

}  // namespace
}  // namespace objstore
