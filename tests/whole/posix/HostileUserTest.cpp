// What a second, hostile local user can do to the shared state of running hosts: the
// lock file of the log's mutex, the registry store and its directory, the log file, the
// store's administration tool. The directories are as the package makes them (the all-users
// and the store's directory root's, 0755; the lock directory root's, 0755) and the shared
// files exist, 0666. Every attack runs as another user (uid 65534) in a forked child. After
// each, the host that was running when it happened keeps working with every verdict right,
// a host that starts afterwards starts and works, no process hangs (each case under a
// watchdog), and what the attacker tried is refused or harmless, as the case says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "whole/posix/RegToolProcess.h"
#include "whole/FaultFixture.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

constexpr int kDone = 0;     // the attacker did what it tried
constexpr int kRefused = 1;  // the system did not let it

int outcome(bool done) { return done ? kDone : kRefused; }

using test::regTool;

// A file under dir mapped into this process, but the store's first page read-only (the
// store is its owner's alone, in a directory only the owner writes: nobody else can shrink
// it under the mapping).
bool sharedFileMappedUnder(const fs::path& dir, const fs::path& store) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const std::string own = " r--s 00000000 ";
  while (std::getline(maps, line)) {
    if (line.find(dir.string()) == std::string::npos) continue;
    const bool storeRead = line.find(own) != std::string::npos && line.size() > store.string().size() &&
                           line.compare(line.size() - store.string().size(), std::string::npos, store.string()) == 0;
    if (!storeRead) return true;
  }
  return false;
}

class HostileUserTest : public test::FaultTest {
 protected:
  void SetUp() override {
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the attacker runs as uid 65534, the hosts as root";
    fs::permissions(env.root(), fs::perms(0755));
    fs::permissions(allUsers, fs::perms(0755));
    fs::permissions(storeDir, fs::perms(0755));
    fs::permissions(lockDir, fs::perms(0755));
    writeSwitches(loggerKey(test::kTableVendor), {{"startLog", 1}});
    // The log file exists for everyone, as the package makes it.
    const int fd = ::open(logFile.c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);
    ::close(fd);
  }

  // Runs rounds in the host that was running during the attack and in a new host.
  void hostsKeepWorking() {
    hostRounds(1);
    const test::ChildHostResult child = childHost(1);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.initialized, 0);
    EXPECT_EQ(child.verdicts.wrong(), 0u);
    EXPECT_EQ(child.verdicts.total(), test::checkKinds().size() + 1);
  }

  fs::path store = env.registryStore();
  fs::path storeDir = store.parent_path();
  fs::path lockDir = env.root() / "shm";
  fs::path lockFile = lockDir / "objstore-lock.VRLOG_5Fvlkr.log";
};

struct Attack {
  const char* what;
  std::function<int()> asOtherUser;
  int expected;
};

TEST_F(HostileUserTest, NoAttackOnTheSharedFilesStopsAHost) {
  const std::string deep = (env.root() / "deep.txt").string();
  {
    std::string key = "HKLM\\\\Software";
    for (int i = 0; i < 20000; ++i) key += "\\\\a";
    std::ofstream(deep) << "objstore-reg export 1\nkey \"" << key << "\"\n";
  }
  const std::string nul = (env.root() / "nul.txt").string();
  std::ofstream(nul) << "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\Good\\x00\\\\Evil\"\nvalue \"v\" dword 00000001\n";
  fs::permissions(deep, fs::perms(0644));
  fs::permissions(nul, fs::perms(0644));
  const std::string storePath = store.string();
  const std::string lockPath = lockFile.string();
  const std::string logPath = logFile.string();

  const std::vector<Attack> attacks = {
      {"truncate the mutex's lock file",
       [&] {
         const int fd = ::open(lockPath.c_str(), O_WRONLY | O_NOFOLLOW);
         return outcome(fd >= 0 && ::ftruncate(fd, 0) == 0);
       },
       kDone},
      {"write over the mutex's lock file",
       [&] {
         const int fd = ::open(lockPath.c_str(), O_WRONLY | O_NOFOLLOW);
         return outcome(fd >= 0 && ::pwrite(fd, "\xff\xff\xff\xff", 4, 0) == 4);
       },
       kDone},
      {"replace the lock file by one of the attacker's",
       [&] { return outcome(::unlink(lockPath.c_str()) == 0); }, kRefused},
      {"plant a shared-memory index beside the store",
       [&] { return outcome(::open((storePath + "-shm").c_str(), O_CREAT | O_RDWR, 0666) >= 0); }, kRefused},
      {"plant a FIFO at the store's journal",
       [&] {
         return outcome(::unlink((storePath + "-journal").c_str()) == 0 ||
                        ::mkfifo((storePath + "-journal").c_str(), 0666) == 0);
       },
       kRefused},
      {"replace the store's directory by a link",
       [&] {
         const std::string moved = storeDir.string() + ".moved";
         return outcome(::rename(storeDir.c_str(), moved.c_str()) == 0 ||
                        ::symlink("/root", (storeDir.string() + "2").c_str()) == 0);
       },
       kRefused},
      {"replace the log file by a link", [&] { return outcome(::unlink(logPath.c_str()) == 0); }, kRefused},
      {"import a key 20,000 levels deep", [&] { return outcome(regTool({"import", deep}) == 0); }, kRefused},
      {"import a key name with a NUL", [&] { return outcome(regTool({"import", nul}) == 0); }, kRefused},
      {"add a value name of 16,384 characters",
       [&] { return outcome(regTool({"add", "HKLM\\Software\\X", "/v", std::string(16384, 'n'), "/f"}) == 0); },
       kRefused},
      // The store is its owner's alone (0600): nobody else may write it.
      {"truncate the store under the running host",
       [&] {
         const int fd = ::open(storePath.c_str(), O_WRONLY | O_NOFOLLOW | O_TRUNC);
         return outcome(fd >= 0);
       },
       kRefused},
  };
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  for (const Attack& a : attacks) {
    OBJSTORE_TRACE(a.what);
    test::Watchdog watchdog(120, a.what);
    const uintmax_t storeBefore = fs::file_size(store);
    EXPECT_EQ(test::asOtherUser(a.asOtherUser), a.expected);
    hostsKeepWorking();
    EXPECT_LT(fs::file_size(store), storeBefore + (1u << 20)) << "the store grew";
    EXPECT_FALSE(sharedFileMappedUnder(env.root(), store)) << "a shared file is mapped into the host";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(store.string() + "-journal")));
    watchdog.done();
  }
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();
  EXPECT_EQ(test::tallyLog(logFile).malformed, 0u);
}

// A lock name taken first by the attacker, as something that is no lock file: the lock
// directory is not the attacker's to write, so the name stays free and hosts log as ever.
TEST_F(HostileUserTest, ALockNameCannotBeSquattedAndLoggingGoesOn) {
  const std::string lockPath = lockFile.string();
  const std::string elsewhere = (env.root() / "attacker").string();
  struct Squat {
    const char* what;
    std::function<int()> asOtherUser;
  };
  const std::vector<Squat> squats = {
      {"a FIFO", [&] { return outcome(::mkfifo(lockPath.c_str(), 0666) == 0); }},
      {"a directory", [&] { return outcome(::mkdir(lockPath.c_str(), 0777) == 0); }},
      {"a link", [&] { return outcome(::symlink(elsewhere.c_str(), lockPath.c_str()) == 0); }},
  };
  for (const Squat& s : squats) {
    OBJSTORE_TRACE(s.what);
    test::Watchdog watchdog(120, s.what);
    ASSERT_EQ(test::asOtherUser(s.asOtherUser), kRefused);
    const uintmax_t logBefore = fs::file_size(logFile);
    loadHost();
    ASSERT_EQ(host->initialize(), 0);
    hostsKeepWorking();
    EXPECT_EQ(host->uninitialize(), 0);
    unloadHost();
    EXPECT_GT(fs::file_size(logFile), logBefore) << "logging stopped";
    EXPECT_FALSE(fs::exists(elsewhere));
    watchdog.done();
  }
}

// The module's directory is the installation's, not writable for other users; what an
// administrator may still leave there by mistake is no hang and no failed start either.
TEST_F(HostileUserTest, AConfigurationFileThatIsAFifoMeansTheVendorTable) {
  copyModule("vlkr", nullptr);
  ASSERT_EQ(::mkfifo((moduleDir / "communicationconfig.xml").c_str(), 0666), 0);
  test::Watchdog watchdog(120, "configuration FIFO");
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostsKeepWorking();
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();
  EXPECT_GT(test::tallyLog(logFile).records, 0u);  // the table vendor's switches were read
  watchdog.done();
}

}  // namespace
}  // namespace objstore
