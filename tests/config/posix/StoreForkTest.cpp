// A private store used by a host's threads while one of them forks: the child's first call
// on the store works, whatever the other threads were doing at the fork.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../ConfigTestSupport.h"
#include "StoreTestSupport.h"
#include "support/posix/ForkWhileAllocating.h"

namespace objstore {
namespace {

using platform::posix::RegistryStore;

// The child's exit status, or -1 when it has not ended within the wait (it is killed).
int waitForChild(pid_t pid, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(StoreForkTest, AChildForkedWhileAnotherThreadIsInAStoreCallCanUseTheStore) {
  OBJSTORE_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  test::TestEnvironment env;
  int32_t error = 0;
  std::string reason;
  auto s = test::openStore(env.root() / "fork.db", &error, &reason);
  ASSERT_TRUE(s) << reason;
  int64_t key = 0;
  std::string full;
  ASSERT_EQ(s->openKey(RegistryStore::kRootId, "", "Software\\Fork", true, &key, &full, nullptr), 0);
  ASSERT_EQ(s->setValue(key, "v", 4, nullptr, 0), 0);
  // Writes (each one committed to disk) keep the other thread inside the store most of the time.
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::thread busy([&] {
    uint32_t n = 0;
    while (!stop) {
      s->setValue(key, "busy", 4, reinterpret_cast<const uint8_t*>(&n), sizeof n);
      ++n;
      ++calls;
    }
  });
  while (calls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int hung = 0, failed = 0;
  for (int i = 0; i < 20 && hung == 0; ++i) {  // one hang tells enough
    const pid_t pid = ::fork();
    if (pid == 0) {
      uint32_t type = 0;
      std::vector<uint8_t> data;
      const int32_t read = s->queryValue(key, "v", &type, &data);
      const int32_t written = s->setValue(key, "child", 4, nullptr, 0);
      ::_exit(read == 0 && written == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    const int status = waitForChild(pid, std::chrono::seconds(5));
    hung += status == -1;
    failed += status > 0;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace objstore
