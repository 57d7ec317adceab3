// A child forked while another thread holds a critical section (the logger's, in the middle
// of a switch read) enters it at once: the thread that held it does not exist in the child.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "system/CriticalSection.h"

namespace objstore {
namespace {

TEST(CriticalSectionForkTest, AChildEntersWhatAnotherThreadHeldAtTheFork) {
  CriticalSection section;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    CriticalSectionLock lock(&section);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(10);  // a hang ends the child, and the test sees it
    {
      CriticalSectionLock outer(&section);
      CriticalSectionLock inner(&section);
    }
    std::thread other([&] { CriticalSectionLock again(&section); });
    other.join();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  release = true;
  holder.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child hung or failed: status " << status;

  // The parent's section is untouched by the child's remaking of its own.
  CriticalSectionLock lock(&section);
}

}  // namespace
}  // namespace objstore
