// Hosts against a registry service the test starts and stops itself: a restart (stopped
// with SIGTERM, or killed) under a running host is invisible to it (every later change seen
// within 5 s, logging switched on with its Local key missing before, a change it was making
// never made twice), and a thousand processes of one user and ten of another all read the
// Logger key while they all hold their connections.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "logging/Logger.h"
#include "platform/ErrorCodes.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "support/TestService.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "system/Exception.h"

namespace objstore {
namespace {

using platform::localMachineKey;
using Clock = std::chrono::steady_clock;

void writeDword(const std::string& path, const char* name, uint32_t value) {
  RegistryKey64 key(path, true, localMachineKey(), RegistryKey64::kWriteAccess);
  key.setValue(name, value);
}

class OwnServiceTest : public test::VendorTest {
 protected:
  void SetUp() override {
    if (test::serviceBackend()) GTEST_SKIP() << "starts services of its own: runs once, in the plain suite";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
    start();
    localizeWithVendor();
  }
  void start() {
    service = std::make_unique<test::TestService>(socket, (home / "objstore.db").string(),
                                                  env.lockDirectory().string());
    ASSERT_EQ(service->error(), "");
  }
  // Ends the service with signal (SIGTERM: as systemd stops it; SIGKILL: no goodbye at all).
  void stop(int signal) {
    ::kill(service->pid(), signal);
    service.reset();  // reaps it (a process already ending is only waited for)
  }

  std::filesystem::path home = env.root() / "own-service";
  std::string socket = (env.root() / "own.sock").string();
  std::unique_ptr<test::TestService> service;
};

TEST_F(OwnServiceTest, ARestartUnderARunningHostIsInvisibleToIt) {
  const std::string missing = "code " + std::to_string(platform::kErrorFileNotFound);
  for (int signal : {SIGTERM, SIGKILL}) {
    OBJSTORE_TRACE(signal == SIGTERM ? "stopped with SIGTERM" : "killed");
    const std::string base = "Software\\Restart" + std::to_string(signal);
    const std::string stays = base + "\\DeletedAfter", later = base + "\\MadeAfter";
    const std::string logger = productKey + "Local\\abcd\\Logger";
    // No product tree: a missing switch is not written back with its default.
    test::purgeRegistryTree(vendorKey);
    writeDword(stays, "v", 1);
    // The module runs, its Logger key missing: logging is off.
    Logger::createInstance();
    EXPECT_FALSE(isLogging(components::ObjInterpreter, LogLevel::L8));
    // The host has read each of them, twice, so that it remembers them.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(test::dwordThroughFreshOpen(stays, "v"), "1");
      ASSERT_EQ(test::dwordThroughFreshOpen(later, "v"), missing);
      ASSERT_EQ(test::dwordThroughFreshOpen(logger, "startLog"), missing);
    }
    // One of its threads makes new keys throughout: each one it is told it made must be one
    // the service made for it then (made twice, the second answer says it existed already).
    std::atomic<bool> writing{true};
    std::atomic<int> madeBefore{0}, madeAfter{0}, madeTwice{0};
    std::atomic<bool> restarted{false};
    std::thread writer([&] {
      for (int i = 0; writing; ++i) {
        platform::RegistryHandle key = nullptr;
        bool created = false;
        const std::string path = base + "\\Writer\\K" + std::to_string(i);
        if (platform::regCreateKey(localMachineKey(), path.c_str(), platform::kKeyAllAccess, nullptr, &key,
                                   &created) != platform::kErrorSuccess)
          continue;
        platform::regCloseKey(key);
        if (!created) ++madeTwice;
        ++(restarted ? madeAfter : madeBefore);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop(signal);
    start();
    restarted = true;
    // Another process changes all three.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        test::deleteRegistryTree(stays);
        writeDword(later, "v", 2);
        writeDword(logger, "startLog", 1);
        ::_exit(0);
      } catch (const Win32Exception&) {
        ::_exit(1);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto changed = Clock::now();
    bool seen = false;
    while (!seen && Clock::now() - changed < std::chrono::seconds(5)) {
      seen = test::dwordThroughFreshOpen(stays, "v") == missing && test::dwordThroughFreshOpen(later, "v") == "2" &&
             test::dwordThroughFreshOpen(logger, "startLog") == "1";
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << "not within 5 s: " << test::dwordThroughFreshOpen(stays, "v") << ", "
                      << test::dwordThroughFreshOpen(later, "v") << ", "
                      << test::dwordThroughFreshOpen(logger, "startLog");
    // The module's gate reads its switches again every five seconds: switched on by then.
    bool logging = false;
    while (!logging && Clock::now() - changed < std::chrono::milliseconds(6500)) {
      logging = isLogging(components::ObjInterpreter, LogLevel::L8);
      if (!logging) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(logging);
    Logger::destroyInstance();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writing = false;
    writer.join();
    EXPECT_EQ(madeTwice, 0);
    EXPECT_GT(madeBefore, 0);
    EXPECT_GT(madeAfter, 0);
  }
}

// Each process reads the key, says so, waits until all have, and reads it again: the service
// has had every one of them connected at once.
TEST_F(OwnServiceTest, AThousandProcessesOfOneUserAndTenOfAnotherAllReadTheLoggerKey) {
  if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the processes run as uid 65533 and 65534";
  std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
  const std::string logger = "Software\\Many\\Kry\\Local\\many\\Logger";
  writeDword(logger, "startLog", 1);
  constexpr int kOneUser = 1000, kAnother = 10;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int i = 0; i < kOneUser + kAnother; ++i) {
    const uid_t uid = i < kOneUser ? 65533 : test::kOtherUser;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      bool ok = test::dwordThroughFreshOpen(logger, "startLog") == "1";
      const char said = ok ? '1' : '0';
      if (::write(ready[1], &said, 1) != 1) ::_exit(125);
      char byte = 0;
      while (::read(go[0], &byte, 1) > 0) {
      }
      ok = test::dwordThroughFreshOpen(logger, "startLog") == "1" && ok;
      ::_exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  int readFirst = 0, answered = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (answered < kOneUser + kAnother && Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char said[64];
    const ssize_t n = ::read(ready[0], said, sizeof said);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; ++k) readFirst += said[k] == '1' ? 1 : 0;
    answered += static_cast<int>(n);
  }
  ::close(go[1]);  // all of them read again now
  ::close(ready[0]);
  int readBoth = 0;
  for (pid_t pid : children) {
    int status = 0;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (Clock::now() > deadline + std::chrono::seconds(60)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    readBoth += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, kOneUser + kAnother);
  EXPECT_EQ(readFirst, kOneUser + kAnother);
  EXPECT_EQ(readBoth, kOneUser + kAnother);
}

}  // namespace
}  // namespace objstore
