// What the two getters cost a host with logging off and nothing changed, counted, not timed:
// the allocations and environment reads the C library sees (this executable puts its own
// malloc and getenv in front of it) and the system calls the kernel sees (a seccomp listener
// on the calling thread, which lets every call go on and counts it).
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "logging/Logger.h"
#include "platform/ChildProcess.h"
#include "platform/Registry.h"
#include "plugin/Singletons.h"
#include "support/TestService.h"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
#define OBJSTORE_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OBJSTORE_COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef OBJSTORE_COUNTS_ALLOCATIONS
#define OBJSTORE_COUNTS_ALLOCATIONS 1
#endif
// ThreadSanitizer's runtime maps memory of its own on the calling thread (its shadow and
// clocks, as the module's code touches new memory): those calls are not the module's.
#if defined(__SANITIZE_THREAD__)
#define OBJSTORE_RUNTIME_MAPS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OBJSTORE_RUNTIME_MAPS 1
#endif
#endif
#ifndef OBJSTORE_RUNTIME_MAPS
#define OBJSTORE_RUNTIME_MAPS 0
#endif

namespace {
thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gEnvironmentReads{0};
}  // namespace

// The C library's own allocator under ours (under a sanitizer, which has its own, nothing
// is counted).
#if OBJSTORE_COUNTS_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}
#endif

extern "C" char* getenv(const char* name) {
  if (tCounting) gEnvironmentReads.fetch_add(1, std::memory_order_relaxed);
  const size_t length = std::strlen(name);
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return *e + length + 1;
  return nullptr;
}

namespace objstore {
namespace {

struct Counts {
  long allocations = 0;
  long environmentReads = 0;
  std::vector<int> systemCalls;  // their numbers, in order
  int64_t coarseMs = 0;          // how long the work took on the coarse clock
};

int64_t coarseNowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs work on a thread of its own that a seccomp filter hands every system call of to a
// listener here, which counts it while the work runs and lets it go on. The filter stays
// with that thread, which ends after the work.
Counts countAround(const std::function<void()>& work) {
  Counts counts;
  std::atomic<int> listener{-1};
  std::atomic<bool> measuring{false};
  std::atomic<bool> failed{false};
  counts.systemCalls.reserve(1 << 16);
  std::thread supervisor([&] {
    while (listener.load() == -1) std::this_thread::yield();
    const int fd = listener.load();
    if (fd < 0) return;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) continue;
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) break;
      seccomp_notif request;
      std::memset(&request, 0, sizeof request);
      if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) continue;  // its thread went meanwhile
      const bool runtimes = OBJSTORE_RUNTIME_MAPS && (request.data.nr == SYS_mmap || request.data.nr == SYS_munmap ||
                                                       request.data.nr == SYS_madvise);
      if (measuring.load() && !runtimes && counts.systemCalls.size() < counts.systemCalls.capacity())
        counts.systemCalls.push_back(request.data.nr);
      seccomp_notif_resp response;
      std::memset(&response, 0, sizeof response);
      response.id = request.id;
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &response);
    }
    ::close(fd);
  });
  std::thread worker([&] {
    sock_filter everything[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF)};
    sock_fprog program{1, everything};
    int fd = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0)
      fd = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (fd < 0) {
      failed = true;
      listener = -2;
      return;
    }
    listener = fd;
    const int64_t start = coarseNowMs();
    gAllocations = 0;
    gEnvironmentReads = 0;
    measuring = true;
    tCounting = true;
    work();
    tCounting = false;
    measuring = false;
    counts.coarseMs = coarseNowMs() - start;
    counts.allocations = gAllocations.load();
    counts.environmentReads = gEnvironmentReads.load();
  });
  worker.join();
  supervisor.join();
  if (failed) ADD_FAILURE() << "no seccomp listener could be installed";
  return counts;
}

class GateCostTest : public test::VendorTest {
 protected:
  void SetUp() override {
    localizeWithVendor();
    RegistryKey64 logger(productKey + "Local\\abcd\\Logger", true, platform::localMachineKey(),
                         RegistryKey64::kWriteAccess);
    logger.setValue("startLog", 0u);
    Logger::createInstance();
  }
  void TearDown() override {
    destroyManagers();
    Logger::destroyInstance();
    VendorTest::TearDown();
    restarted.reset();
  }

  // A service started in place of the test's own, kept until its keys are cleaned up.
  std::unique_ptr<test::TestService> restarted;
};

constexpr int kCalls = 20000;

TEST_F(GateCostTest, TheGettersWithLoggingOffAllocateNothingReadNoEnvironmentAndMakeNoSystemCall) {
  // Asked once: the managers are built, the switch read, the key's answer kept.
  ASSERT_NE(hostCommandManager(), nullptr);
  ASSERT_NE(hostPacketManager(), nullptr);
  ASSERT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
  ASSERT_TRUE(isLogging(components::ObjInterpreter, LogLevel::L1)) << "the Local key must open: the gate asks it";
  // A switch read in the clock's tick that is still current counts as stale and is read again:
  // the counting starts once the tick has moved on (and the switch is fresh for 5 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const Counts counts = countAround([] {
    for (int i = 0; i < kCalls; ++i) {
      CommandManager* volatile commands = hostCommandManager();
      PacketManager* volatile packets = hostPacketManager();
      (void)commands;
      (void)packets;
    }
  });
#if OBJSTORE_COUNTS_ALLOCATIONS
  EXPECT_EQ(counts.allocations, 0);
#endif
  EXPECT_EQ(counts.environmentReads, 0);
  if (!test::serviceBackend()) {
    EXPECT_TRUE(counts.systemCalls.empty()) << counts.systemCalls.size() << " system calls, the first "
                                            << (counts.systemCalls.empty() ? -1 : counts.systemCalls[0]);
    return;
  }
  // Through the service a kept answer, like a remembered key lookup, stands only while the
  // service showed it runs within the coarse clock's last tick: one look at the connection
  // (is it still this process's, and a poll of it: nothing else) when the clock has moved on.
  for (int nr : counts.systemCalls)
    EXPECT_TRUE(nr == SYS_poll || nr == SYS_ppoll || nr == SYS_getpid) << "system call " << nr;
  EXPECT_LE(static_cast<int64_t>(counts.systemCalls.size()), 2 * (counts.coarseMs + 2))
      << counts.systemCalls.size() << " system calls in " << counts.coarseMs << " ms";
  EXPECT_LT(counts.systemCalls.size(), static_cast<size_t>(kCalls / 100));
}

int regTool(const std::vector<std::string>& arguments) {
  platform::ChildProcess tool;
  if (!tool.start(OBJSTORE_REG_TOOL, arguments)) return -1;
  return tool.wait();
}

// Each decision answers as an open of the Local key now would, whatever changed it since
// the last one and whoever did: level 1 passes exactly while the key opens for writing.
TEST_F(GateCostTest, EveryDecisionAnswersAsAnOpenOfTheLocalKeyWouldNow) {
  const std::string local = productKey + "Local\\abcd";
  const std::string tool = "HKLM\\" + local;
  const std::string elsewhere = (env.root() / "elsewhere").string();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool logging;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, true},
      {"deleted by this process",
       [&] { RegistryKey64(productKey, false, platform::localMachineKey(), RegistryKey64::kWriteAccess)
                 .recurseDeleteKey(local, platform::localMachineKey()); },
       false},
      {"asked again", [] {}, false},
      {"made again by this process",
       [&] { RegistryKey64(local, true, platform::localMachineKey(), RegistryKey64::kWriteAccess); }, true},
      {"deleted by another process", [&] { ASSERT_EQ(regTool({"delete", tool, "/f"}), 0); }, false},
      {"made again by another process", [&] { ASSERT_EQ(regTool({"add", tool, "/f"}), 0); }, true},
      {"another registry named by the environment",
       [&] {
         if (test::serviceBackend()) ::setenv("OBJSTORE_REGISTRY_SOCKET", (elsewhere + ".sock").c_str(), 1);
         else ::setenv("OBJSTORE_REGISTRY", (elsewhere + ".db").c_str(), 1);
       },
       false},
      {"the first one named again",
       [&] {
         if (test::serviceBackend()) ::setenv("OBJSTORE_REGISTRY_SOCKET", env.registrySocket().c_str(), 1);
         else ::setenv("OBJSTORE_REGISTRY", env.registryStore().c_str(), 1);
       },
       true},
      // The service killed (its page is not marked dead) and another started on its store,
      // through which another process deletes the key.
      {"deleted through a service started anew",
       [&] {
         if (!test::serviceBackend()) {
           ASSERT_EQ(regTool({"delete", tool, "/f"}), 0);
           return;
         }
         ::kill(env.servicePid(), SIGKILL);
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         ::unlink(env.registrySocket().c_str());
         restarted = std::make_unique<test::TestService>(env.registrySocket().string(), env.serviceStore().string(),
                                                         env.lockDirectory().string());
         ASSERT_EQ(restarted->error(), "");
         ASSERT_EQ(regTool({"delete", tool, "/f"}), 0);
       },
       false},
      {"made again through it", [&] { ASSERT_EQ(regTool({"add", tool, "/f"}), 0); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(isLogging(components::ObjInterpreter, LogLevel::L1), step.logging);
    // And so again while nothing changes, from what was kept.
    EXPECT_EQ(isLogging(components::ObjInterpreter, LogLevel::L1), step.logging);
  }
}

// Threads that ask while the key comes and goes: a decision taken after a change has
// ended, in any thread, sees it.
TEST_F(GateCostTest, EveryThreadSeesAChangeThatHasEnded) {
  const std::string local = productKey + "Local\\abcd";
  constexpr int kChanges = 40;
  std::atomic<int> started{0};  // changes begun so far
  std::atomic<int> ended{0};    // changes made so far: odd, the key is missing
  std::atomic<int> wrong{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&] {
      while (!stop.load()) {
        const int seen = ended.load();
        const bool idle = started.load() == seen;
        const bool logging = isLogging(components::ObjInterpreter, LogLevel::L1);
        // Only a decision taken while no change was under way is judged.
        if (idle && started.load() == seen && logging != (seen % 2 == 0)) wrong.fetch_add(1);
      }
    });
  }
  for (int i = 1; i <= kChanges; ++i) {
    started.store(i);
    if (i % 2) {
      RegistryKey64(productKey, false, platform::localMachineKey(), RegistryKey64::kWriteAccess)
          .recurseDeleteKey(local, platform::localMachineKey());
    } else {
      RegistryKey64(local, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
    }
    ended.store(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace objstore
