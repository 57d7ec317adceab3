// A host that forks while its log mutex is held by the forking thread, held by another
// thread, or free: the child's records are whole, in order, carry the child's own thread
// id, and are never written while a process of the parent holds the mutex.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/Trace.h"
#include "system/Mutex.h"

namespace objstore {
namespace {

// Shared by the parent and the child (mapped before the fork): how many writers are inside
// a record at once.
struct Witness {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
};

// Notes every record written while another writer is inside one: between its prefix and its
// suffix, both of which are composed with the mutex held.
class WitnessLogger : public test::SwitchLogger {
 public:
  WitnessLogger(const std::string& pathText, Witness* witness) : SwitchLogger(pathText, 15), witness_(witness) {
    switches = {{"Clocktime_In_Header", 0}, {"Proc_Id_In_Header", 0}, {"Thread_Id_In_Header", 1}, {"startLog", 1}};
  }
  std::string recordPrefix(const LoggerComponent&, uint32_t, const char*) override {
    if (witness_->inside.fetch_add(1) != 0) witness_->overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // widens the window
    return std::string();
  }
  std::string recordSuffix(const LoggerComponent&, uint32_t, const char*) override {
    witness_->inside.fetch_sub(1);
    return std::string();
  }

 private:
  Witness* witness_;
};

enum class AtFork { ForkingThreadHolds, AnotherThreadHolds, Free };

struct Case {
  const char* what;
  AtFork atFork;
};

std::string tidText(uint32_t tid) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04x", tid);
  return buffer;
}

constexpr int kChildRecords = 200;

class ForkTest : public ::testing::Test {
 protected:
  test::TestEnvironment env;
  std::string pathText = env.allUsers().string() + "\\fork.log";
  std::filesystem::path file = env.allUsers() / "fork.log";
};

TEST_F(ForkTest, AChildLogsWholeInOrderUnderItsOwnIdAndNeverBesideItsParent) {
  const Case cases[] = {
      {"the forking thread holds the mutex", AtFork::ForkingThreadHolds},
      {"another thread holds the mutex", AtFork::AnotherThreadHolds},
      {"the mutex is free", AtFork::Free},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    std::filesystem::remove(file);
    void* shared = ::mmap(nullptr, sizeof(Witness), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Witness* witness = new (shared) Witness;
    {
      WitnessLogger logger(pathText, witness);
      ASSERT_FALSE(BasicLogger::constructionFailed());
      logger.log(components::Hcp, LogLevel::L8, "parent before");  // the lock file is open at the fork
      // The logger's mutex as this process has it: another object of the same name.
      Mutex mutex(false, logger.mutexName(), true);

      std::mutex m;
      std::condition_variable cv;
      bool holding = false, letGo = false;
      std::thread other;
      if (c.atFork == AtFork::ForkingThreadHolds) {
        ASSERT_TRUE(mutex.acquire(1000));
      } else if (c.atFork == AtFork::AnotherThreadHolds) {
        other = std::thread([&] {
          InterProcessLock lock(mutex, 1000);
          std::unique_lock<std::mutex> l(m);
          holding = lock.held();
          cv.notify_all();
          cv.wait(l, [&] { return letGo; });
        });
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return holding; });
      }

      std::fflush(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        for (int i = 0; i < kChildRecords; ++i) logger.log(components::Hcp, LogLevel::L8, "child " + std::to_string(i));
        ::_exit(0);
      }
      ASSERT_GT(pid, 0);
      if (c.atFork == AtFork::Free) {
        for (int i = 0; i < kChildRecords; ++i) logger.log(components::Hcp, LogLevel::L8, "parent " + std::to_string(i));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(test::readRecords(file).size(), 1u) << "the child wrote while its parent held the mutex";
        if (c.atFork == AtFork::ForkingThreadHolds) {
          mutex.release();
        } else {
          {
            std::lock_guard<std::mutex> l(m);
            letGo = true;
          }
          cv.notify_all();
          other.join();
        }
      }
      int status = 0;
      for (int i = 0; i < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the child hung";
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

      // Every child record, in order, under the child's own id (its only thread's id is its pid).
      const std::string childPrefix = "tid=" + tidText(static_cast<uint32_t>(pid)) + " Hcp             child ";
      int next = 0, parentRecords = 0;
      std::string firstWrong;
      for (const std::string& r : test::readRecords(file)) {
        const bool child = r.find(" child ") != std::string::npos;
        const bool right = child ? r == childPrefix + std::to_string(next)
                                 : r.rfind("tid=" + tidText(static_cast<uint32_t>(pid)) + " ", 0) != 0;
        if (!right && firstWrong.empty()) firstWrong = r;
        (child ? next : parentRecords) += 1;
      }
      EXPECT_EQ(firstWrong, "") << "expected child records to begin with " << childPrefix;
      EXPECT_EQ(next, kChildRecords);
      EXPECT_EQ(parentRecords, c.atFork == AtFork::Free ? kChildRecords + 1 : 1);
      EXPECT_EQ(witness->overlaps.load(), 0) << "two writers inside a record at once";
    }
    ::munmap(shared, sizeof(Witness));
  }
}

}  // namespace
}  // namespace objstore
