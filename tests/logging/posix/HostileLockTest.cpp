// What another local user (uid 65534) can do to the log through its mutex's lock file, the
// lock directory and the log file: a host (a forked child, as root or as a third party)
// never waits longer than the bounded wait, once; is never killed; never writes anywhere
// but the log; and writes its records once the lock is let go. Whatever is at the lock name
// that is not a lock file is replaced by whoever may write the lock directory (root's host
// here; the registry service for a third user's). Lock directories are as the package
// makes them (root's, 0755): the attacker cannot add names there, so what a row plants at
// the lock name is planted by root for it, as a left-over of a layout where it could.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logging/LogTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/Trace.h"
#include "support/posix/FileModes.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLoggingOff = 10;  // the host's exit code when its logger has no mutex

enum class Holder { None, OfdLock, ClassicLock };
enum class Expect {
  Logs,             // both records written, neither waited
  Replaced,         // as Logs, and the lock name now leads to a lock file as the host makes them
  ReplacedByService,  // as Replaced where a registry service runs, else as Off
  Off,              // the mutex cannot be made: nothing written, nothing waited for
  HeldBack,         // the first record waits the bound and is held back; both are written after release
  DropsAtLimit,     // the log stays as it is and the host lives
};

bool readByte(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, milliseconds) == 1 && ::read(fd, &c, 1) == 1;
}

void chownTo(const fs::path& p, uid_t uid) { ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p; }

void makeFile(const fs::path& p, const std::string& content, mode_t mode) {
  const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

// The attacker holding a lock on the lock file until released: a child of uid 65534.
class LockHolder {
 public:
  LockHolder(const fs::path& lockFile, Holder how) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(test::kOtherGroup) != 0 || ::setuid(test::kOtherUser) != 0)
        ::_exit(126);
      const int fd = ::open(lockFile.c_str(), O_RDWR | O_NOFOLLOW);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;  // the whole file, which covers the mark
      if (fd < 0 || ::fcntl(fd, how == Holder::OfdLock ? F_OFD_SETLK : F_SETLK, &fl) != 0) ::_exit(3);
      (void)::write(ready[1], "l", 1);
      char c;
      (void)::read(release[0], &c, 1);  // until the test lets go, or ends
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    held_ = pid_ > 0 && readByte(ready[0], 10000);
    ::close(ready[0]);
  }
  ~LockHolder() { letGo(); }
  bool held() const { return held_; }
  void letGo() {
    // A word, not the end of the pipe: a host forked meanwhile holds a copy of this end.
    if (release_ >= 0) {
      (void)::write(release_, "r", 1);
      ::close(release_);
    }
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

struct HostOutcome {
  int exitCode = -1;  // -1: killed by a signal or by the watchdog
  Clock::duration firstRecord{};
};

struct Row {
  const char* what;
  std::function<void()> plant;
  Holder holder = Holder::None;
  uid_t hostUser = 0;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  Expect expect = Expect::Logs;
  bool withoutService = false;  // the host finds no registry service (whatever the suite runs against)
};

class HostileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the attacker runs as uid 65534";
    previousPipeAction_ = ::signal(SIGPIPE, SIG_IGN);  // a host that ended early has closed its pipe
  }
  void TearDown() override {
    if (previousPipeAction_ != SIG_ERR) ::signal(SIGPIPE, previousPipeAction_);
  }

  void freshEnvironment() {
    env.reset();
    env.emplace();
    fs::permissions(env->root(), fs::perms(0755));
    fs::permissions(allUsers(), fs::perms(0755));
    fs::permissions(lockDir(), fs::perms(0755));
    makeFile(canary(), "X", 0666);
  }

  fs::path allUsers() const { return env->allUsers(); }
  fs::path lockDir() const { return env->root() / "shm"; }
  fs::path lockFile() const { return lockDir() / "objstore-lock.VRLOG_5Fabcd.log"; }
  fs::path log() const { return allUsers() / "abcd.log"; }
  fs::path canary() const { return env->root() / "canary"; }

  // A host that writes the record "first", tells the test, and after its word "second".
  // Between the two the test lets the attacker's lock go.
  HostOutcome runHost(const Row& row, LockHolder* holder) {
    int told[2], word[2];
    if (::pipe(told) != 0 || ::pipe(word) != 0) return {};
    const std::string pathText = allUsers().string() + "\\abcd.log";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(told[0]);
      ::close(word[1]);
      const rlimit limit{row.fileSizeLimit, row.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(120);
      if (row.withoutService)
        ::setenv("OBJSTORE_REGISTRY_SOCKET", (env->root() / "no-service.sock").c_str(), 1);
      if (row.hostUser != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(row.hostUser) != 0 || ::setuid(row.hostUser) != 0))
        ::_exit(121);
      test::SwitchLogger logger(pathText, 15);
      logger.switches = {{"Clocktime_In_Header", 0}, {"Proc_Id_In_Header", 0}, {"Thread_Id_In_Header", 0}};
      if (BasicLogger::constructionFailed()) ::_exit(kLoggingOff);
      logger.log(components::Hcp, LogLevel::L8, "first");
      (void)::write(told[1], "1", 1);
      char c;
      if (::read(word[0], &c, 1) != 1) ::_exit(122);
      logger.log(components::Hcp, LogLevel::L8, "second");
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(word[0]);
    HostOutcome outcome;
    const auto start = Clock::now();
    const bool first = readByte(told[0], 20000);  // the watchdog: no host waits that long
    outcome.firstRecord = Clock::now() - start;
    if (holder) holder->letGo();
    (void)::write(word[1], "2", 1);
    ::close(word[1]);
    ::close(told[0]);
    int status = 0;
    for (int i = 0; i < 2000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the host hung";
      return outcome;
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (!first && outcome.exitCode == 0) ADD_FAILURE() << "the host never wrote its first record";
    return outcome;
  }

  std::optional<test::TestEnvironment> env;
  sighandler_t previousPipeAction_ = SIG_ERR;
};

TEST_F(HostileLockTest, NothingAnotherUserDoesToTheLockOrTheLogStopsAHost) {
  const std::vector<Row> rows = {
      {"nothing planted: the host makes its lock file", [] {}},
      {"the lock held by the other user (open-file-description lock)",
       [&] { makeFile(lockFile(), "", 0666); }, Holder::OfdLock, 0, RLIM_INFINITY, Expect::HeldBack},
      {"the lock held by the other user (classic lock)", [&] { makeFile(lockFile(), "", 0666); }, Holder::ClassicLock,
       0, RLIM_INFINITY, Expect::HeldBack},
      {"the other user's lock file, 0600",
       [&] {
         makeFile(lockFile(), "", 0600);
         chownTo(lockFile(), test::kOtherUser);
       },
       Holder::None, 0, RLIM_INFINITY, Expect::Replaced},
      {"the other user's lock file, 0666",
       [&] {
         makeFile(lockFile(), "", 0666);
         chownTo(lockFile(), test::kOtherUser);
       },
       Holder::None, 0, RLIM_INFINITY, Expect::Replaced},
      {"a lock file of root that shuts others out, 0600", [&] { makeFile(lockFile(), "", 0600); }, Holder::None, 0,
       RLIM_INFINITY, Expect::Replaced},
      {"a lock file grown past its mark (written by root)", [&] { makeFile(lockFile(), "XX", 0666); }, Holder::None, 0,
       RLIM_INFINITY, Expect::Logs},
      {"a byte appended to the lock file by the other user",
       [&] {
         makeFile(lockFile(), "", 0666);
         const std::string path = lockFile().string();
         ASSERT_EQ(test::asOtherUser([&] {
                     const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                     return fd >= 0 && ::write(fd, "\x01\x01", 2) == 2 ? 0 : 1;
                   }),
                   0);
       },
       Holder::None, 0, RLIM_INFINITY, Expect::Logs},
      {"a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(lockFile().c_str(), 0666), 0);
         ::chmod(lockFile().c_str(), 0666);
       },
       Holder::None, 0, RLIM_INFINITY, Expect::Replaced},
      {"a directory", [&] { fs::create_directory(lockFile()); }, Holder::None, 0, RLIM_INFINITY, Expect::Replaced},
      {"a symbolic link to another file", [&] { fs::create_symlink(canary(), lockFile()); }, Holder::None, 0,
       RLIM_INFINITY, Expect::Replaced},
      {"a hard link to another file", [&] { fs::create_hard_link(canary(), lockFile()); }, Holder::None, 0,
       RLIM_INFINITY, Expect::Replaced},
      {"a lock directory every user may write (sticky)", [&] { fs::permissions(lockDir(), fs::perms(01777)); },
       Holder::None, 0, RLIM_INFINITY, Expect::Off},
      {"a lock directory of the other user", [&] { chownTo(lockDir(), test::kOtherUser); }, Holder::None, 0,
       RLIM_INFINITY, Expect::Off},
      {"a host of a third user uses the lock file the service made",
       [&] {
         makeFile(lockFile(), "", 0666);
         makeFile(log(), "", 0666);
       },
       Holder::None, 4242, RLIM_INFINITY, Expect::Logs},
      {"a host of a third user finds the other user's lock file",
       [&] {
         makeFile(lockFile(), "", 0666);
         chownTo(lockFile(), test::kOtherUser);
         makeFile(log(), "", 0666);
       },
       Holder::None, 4242, RLIM_INFINITY, Expect::ReplacedByService},
      {"a host of a third user finds a hard link at the lock name",
       [&] {
         fs::create_hard_link(canary(), lockFile());
         makeFile(log(), "", 0666);
       },
       Holder::None, 4242, RLIM_INFINITY, Expect::ReplacedByService},
      {"a host of a third user finds no lock file and no service", [&] { makeFile(log(), "", 0666); }, Holder::None,
       4242, RLIM_INFINITY, Expect::Off, true},
      {"a 2 GB log, the host under a file-size limit of 1 GB",
       [&] {
         makeFile(log(), "", 0666);
         const std::string path = log().string();
         ASSERT_EQ(test::asOtherUser([&] { return ::truncate(path.c_str(), 2ll << 30) == 0 ? 0 : 1; }), 0);
       },
       Holder::None, 0, rlim_t{1} << 30, Expect::DropsAtLimit},
      {"a log 3 bytes short of the host's file-size limit: no record in part",
       [&] {
         makeFile(log(), "", 0666);
         fs::resize_file(log(), (uintmax_t{1} << 30) - 3);
       },
       Holder::None, 0, rlim_t{1} << 30, Expect::DropsAtLimit},
  };
  for (const Row& row : rows) {
    OBJSTORE_TRACE(row.what);
    freshEnvironment();
    // The package's lock directory is no place the other user can add a name to.
    const std::string probe = (lockDir() / "objstore-lock.probe").string();
    ASSERT_EQ(test::asOtherUser([&] { return ::open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666) < 0 ? 0 : 1; }),
              0);
    row.plant();
    if (HasFatalFailure()) return;
    std::optional<LockHolder> holder;
    if (row.holder != Holder::None) {
      holder.emplace(lockFile(), row.holder);
      ASSERT_TRUE(holder->held());
    }
    const uintmax_t logBefore = fs::exists(log()) ? fs::file_size(log()) : 0;
    const HostOutcome host = runHost(row, holder ? &*holder : nullptr);
    const auto bound = std::chrono::milliseconds(BasicLogger::kMutexWait);
    Expect expect = row.expect;
    if (expect == Expect::ReplacedByService) expect = env->usesService() ? Expect::Replaced : Expect::Off;
    const std::vector<std::string> both{"Hcp             first", "Hcp             second"};
    switch (expect) {
      case Expect::Replaced: {
        struct stat st {};
        ASSERT_EQ(::lstat(lockFile().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_NE(st.st_uid, test::kOtherUser);
        [[fallthrough]];
      }
      case Expect::Logs:
      case Expect::ReplacedByService:
        EXPECT_EQ(host.exitCode, 0);
        EXPECT_LT(host.firstRecord, bound);
        EXPECT_EQ(test::readRecords(log()), both);
        EXPECT_EQ(test::modeOf(lockFile()), 0666u);
        break;
      case Expect::Off:
        EXPECT_EQ(host.exitCode, kLoggingOff);
        EXPECT_LT(host.firstRecord, bound);
        EXPECT_EQ(fs::exists(log()) ? fs::file_size(log()) : 0, logBefore);
        break;
      case Expect::HeldBack:
        EXPECT_EQ(host.exitCode, 0);
        EXPECT_GE(host.firstRecord, bound - std::chrono::milliseconds(50));
        EXPECT_LT(host.firstRecord, bound + std::chrono::seconds(5));
        EXPECT_EQ(test::readRecords(log()), both);
        break;
      case Expect::DropsAtLimit:
        EXPECT_EQ(host.exitCode, 0) << "the host did not live";
        EXPECT_EQ(fs::file_size(log()), logBefore);
        break;
    }
    EXPECT_EQ(test::readFile(canary()), "X") << "written through the lock name";
  }
}

}  // namespace
}  // namespace objstore
