// objstore-log in the package's layout, where plain users' hosts write a log they cannot
// make: the all-users directory root's (0755), the log root's (0666), the lock directory
// root's (0755) with the log's lock file made by root. Writers run as another user (uid
// 65534). Rotation and clear must leave a log those writers can append to at once, of the
// owner and mode it had, with every record whole and none lost; status must say what stops
// a writer of the user who asks, and what to do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFiles.h"
#include "LogRecord.h"
#include "logtool/ToolTestFiles.h"
#include "config/ConfigTestSupport.h"
#include "logging/BasicLogger.h"
#include "platform/ChildProcess.h"
#include "support/ChildRole.h"
#include "support/TestService.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "system/Mutex.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

using test::contentOf;
using test::waitFor;

// What every message about a registry service that is not running says to do.
const std::string kStartService =
    "start it: systemctl start objstored.socket (without systemd: objstored(8) says how), or use a private set-up "
    "of your own: eval \"$(objstore-log setup DIR)\"";

bool becomeOtherUser() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(test::kOtherGroup) == 0 && ::setuid(test::kOtherUser) == 0;
}

// A host of a plain user: becomes uid 65534, then writes "rec w=W i=N" through the
// family's record writer for the log text args[0] as fast as it can until args[2] exists,
// and leaves how many it wrote in args[3].
OBJSTORE_CHILD_ROLE(plainWriter) {
  if (!becomeOtherUser()) return 20;
  BasicLogger logger(args.at(0), 15);
  if (BasicLogger::constructionFailed()) return 21;
  const std::string prefix = "rec w=" + args.at(1) + " i=";
  int written = 0;
  for (; written % 64 != 0 || !fs::exists(args.at(2)); ++written)
    logger.log(components::ObjInterpreter, LogLevel::L8, prefix + std::to_string(written));
  test::publishFile(args.at(3), std::to_string(written));
  return 0;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner ownerOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

::testing::AssertionResult sameOwner(const fs::path& p, const Owner& expected) {
  const Owner o = ownerOf(p);
  if (o.uid == expected.uid && o.gid == expected.gid && o.mode == expected.mode)
    return ::testing::AssertionSuccess();
  char text[160];
  std::snprintf(text, sizeof text, "%s is %u:%u %04o, not %u:%u %04o", p.c_str(), o.uid, o.gid, o.mode, expected.uid,
                expected.gid, expected.mode);
  return ::testing::AssertionFailure() << text;
}

// The records of the writers in one file: writer -> numbers, and how many lines were not
// whole records of theirs.
struct FileRecords {
  std::map<int, std::vector<long>> byWriter;
  long torn = 0;
};

FileRecords recordsIn(const fs::path& file) {
  FileRecords f;
  logtool::LineSplitter lines;
  lines.feed(contentOf(file), [&](std::string_view line, bool crlf) {
    const logtool::LogRecord r = logtool::parseRecord(line, crlf, logtool::moduleSyntax());
    int w = -1;
    long i = -1;
    if (!r.isRecord || r.component != "ObjInterpreter" || !r.hasPid ||
        std::sscanf(r.text.c_str(), "rec w=%d i=%ld", &w, &i) != 2) {
      if (++f.torn < 5) ADD_FAILURE() << "not a whole record in " << file << ": " << line;
      return;
    }
    f.byWriter[w].push_back(i);
  });
  if (lines.hasPartial()) {
    ++f.torn;
    ADD_FAILURE() << "a record cut off at the end of " << file;
  }
  return f;
}

// The names in dir, sorted, blank-separated.
std::string namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text;
}

class PlainUserLogTest : public test::VendorTest {
 protected:
  static constexpr int kWriters = 3;

  void SetUp() override {
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the writers run as uid 65534, the tool as root";
    localizeWithVendor();
    for (const fs::path& dir : {env.root(), env.allUsers(), env.lockDirectory(), moduleDirectory()})
      fs::permissions(dir, fs::perms(0755));
    fs::create_directories(out());
    fs::permissions(out(), fs::perms(0777));
    makeLog("", {0, 0, 0666});
    // Root's process makes the lock file, as the service does for everyone in the package.
    Mutex(false, mutexName(), true);
  }

  void TearDown() override {
    stopWriters();
    VendorTest::TearDown();
  }

  fs::path log() const { return env.allUsers() / "abcd.log"; }
  fs::path generation(int n) const { return log().string() + "." + std::to_string(n); }
  fs::path out() const { return env.root() / "out"; }
  std::string logText() const { return env.allUsers().string() + "\\abcd.log"; }
  std::string mutexName() const { return "VRLOG_abcd.log"; }
  std::string module() const { return (moduleDirectory() / "abcdobjs.dll").string(); }
  logtool::LogFile logFile() const { return {log().string(), mutexName()}; }

  void makeLog(const std::string& content, const Owner& o) {
    fs::remove(log());
    const int fd = ::open(log().c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchown(fd, o.uid, o.gid), 0);
    ASSERT_EQ(::fchmod(fd, o.mode), 0);
    ::close(fd);
  }

  void startWriters() {
    for (int w = 0; w < kWriters; ++w) {
      writers_.push_back(test::startChild(
          "plainWriter", {logText(), std::to_string(w), stop().string(), (out() / ("count" + std::to_string(w))).string()}));
      ASSERT_TRUE(writers_.back().running());
    }
  }

  // Stops the writers and answers how many records each says it wrote.
  std::vector<long> stopWriters() {
    std::vector<long> counts;
    if (writers_.empty()) return counts;
    { std::ofstream(stop()) << "stop"; }
    for (auto& w : writers_) EXPECT_EQ(w.wait(), 0);
    writers_.clear();
    for (int w = 0; w < kWriters; ++w) counts.push_back(std::stol(contentOf(out() / ("count" + std::to_string(w)))));
    return counts;
  }

  // Every writer has a record in the current log.
  bool everyWriterIn(const fs::path& file) {
    const std::string text = contentOf(file);
    for (int w = 0; w < kWriters; ++w)
      if (text.find("rec w=" + std::to_string(w) + " ") == std::string::npos) return false;
    return true;
  }

  // objstore-log as root runs it.
  int tool(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--module", module()};
    all.insert(all.end(), args.begin(), args.end());
    platform::ChildProcess child;
    if (!child.start(OBJSTORE_LOG_TOOL, all)) return -1;
    return child.wait();
  }

  fs::path stop() const { return env.root() / "stop"; }

  std::vector<platform::ChildProcess> writers_;
};

TEST_F(PlainUserLogTest, RotationLeavesALogThePlainUsersWritersGoOnWriting) {
  constexpr int kRotations = 20;
  const Owner package{0, 0, 0666};
  startWriters();
  for (int r = 0; r < kRotations; ++r) {
    OBJSTORE_TRACE("rotation " + std::to_string(r + 1));
    ASSERT_TRUE(waitFor([&] { return everyWriterIn(log()); }, std::chrono::seconds(20)))
        << "not every writer logs after rotation " << r;
    ASSERT_EQ(tool({"rotate", "--keep", "60"}), 0);
    EXPECT_TRUE(sameOwner(log(), package));
    EXPECT_TRUE(sameOwner(generation(1), package));
  }
  ASSERT_TRUE(waitFor([&] { return everyWriterIn(log()); }, std::chrono::seconds(20)));
  const std::vector<long> counts = stopWriters();

  // Every generation holds records of every writer; together, each record once and whole.
  std::map<int, std::set<long>> seen;
  long twice = 0;
  for (int n = 0; n <= kRotations; ++n) {
    const fs::path file = n == 0 ? log() : generation(n);
    const FileRecords f = recordsIn(file);
    EXPECT_EQ(f.torn, 0) << file;
    EXPECT_EQ(f.byWriter.size(), static_cast<size_t>(kWriters)) << file;
    for (const auto& [w, numbers] : f.byWriter)
      for (long i : numbers) twice += !seen[w].insert(i).second;
  }
  EXPECT_FALSE(fs::exists(generation(kRotations + 1)));
  EXPECT_EQ(twice, 0);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(static_cast<long>(seen[w].size()), counts[w]) << "writer " << w;
    if (!seen[w].empty()) {
      EXPECT_EQ(*seen[w].rbegin(), counts[w] - 1) << "writer " << w;
    }
  }
  std::cout << counts[0] + counts[1] + counts[2] << " records of " << kWriters << " plain users' writers across "
            << kRotations << " rotations\n";
}

TEST_F(PlainUserLogTest, ClearLeavesALogThePlainUsersWritersGoOnWriting) {
  const Owner package{0, 0, 0666};
  startWriters();
  for (int r = 0; r < 10; ++r) {
    OBJSTORE_TRACE("clear " + std::to_string(r + 1));
    ASSERT_TRUE(waitFor([&] { return everyWriterIn(log()); }, std::chrono::seconds(20)))
        << "not every writer logs after clear " << r;
    ASSERT_EQ(tool({"clear"}), 0);
    EXPECT_TRUE(sameOwner(log(), package));
  }
  ASSERT_TRUE(waitFor([&] { return everyWriterIn(log()); }, std::chrono::seconds(20)));
  const std::vector<long> counts = stopWriters();
  // What came after the last clear is all there: each writer's numbers run on to its last.
  const FileRecords f = recordsIn(log());
  EXPECT_EQ(f.torn, 0);
  ASSERT_EQ(f.byWriter.size(), static_cast<size_t>(kWriters));
  for (const auto& [w, numbers] : f.byWriter) {
    for (size_t k = 1; k < numbers.size(); ++k) ASSERT_EQ(numbers[k], numbers[k - 1] + 1) << "writer " << w;
    EXPECT_EQ(numbers.back(), counts[w] - 1) << "writer " << w;
  }
  EXPECT_FALSE(fs::exists(generation(1)));
}

// Whatever owner and mode the log had, the empty log has them; the old content is under
// .1 (rotate) or gone (clear), and nothing else is left in the directory.
TEST_F(PlainUserLogTest, TheNewLogHasTheOwnerAndModeOfTheOld) {
  const Owner owners[] = {{0, 0, 0666}, {test::kOtherUser, test::kOtherGroup, 0640}, {0, test::kOtherGroup, 0620}};
  for (const Owner& o : owners) {
    for (const bool rotate : {true, false}) {
      char what[64];
      std::snprintf(what, sizeof what, "%s, %u:%u %04o", rotate ? "rotate" : "clear", o.uid, o.gid, o.mode);
      OBJSTORE_TRACE(what);
      fs::remove(generation(1));
      makeLog("old record\r\n", o);
      std::string why;
      ASSERT_EQ(rotate ? logtool::rotateLog(logFile(), 5, 10000, why) : logtool::clearLog(logFile(), 10000, why),
                logtool::FileResult::Done)
          << why;
      EXPECT_TRUE(sameOwner(log(), o));
      EXPECT_EQ(fs::file_size(log()), 0u);
      EXPECT_EQ(fs::hard_link_count(log()), 1u);
      if (rotate) {
        EXPECT_TRUE(sameOwner(generation(1), o));
        EXPECT_EQ(contentOf(generation(1)), "old record\r\n");
        EXPECT_EQ(fs::hard_link_count(generation(1)), 1u);
      } else {
        EXPECT_FALSE(fs::exists(generation(1)));
      }
      EXPECT_EQ(namesIn(env.allUsers()), rotate ? "abcd.log abcd.log.1" : "abcd.log");
    }
  }
}

// A user who may write the directory but may not give a file root's ownership rotates
// nothing: the log stays as it was, with its content, and no file is left beside it.
TEST_F(PlainUserLogTest, ALogWhoseOwnerCannotBeKeptStaysAsItWas) {
  ASSERT_EQ(::chown(env.allUsers().c_str(), test::kOtherUser, test::kOtherGroup), 0);
  makeLog("old record\r\n", {0, 0, 0666});
  const logtool::LogFile file = logFile();
  const int rc = test::asOtherUser([&] {
    std::string why;
    if (logtool::rotateLog(file, 5, 10000, why) != logtool::FileResult::Failed) return 2;
    if (why.find("owner") == std::string::npos) return 3;
    return logtool::clearLog(file, 10000, why) == logtool::FileResult::Failed ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(contentOf(log()), "old record\r\n");
  EXPECT_TRUE(sameOwner(log(), {0, 0, 0666}));
  EXPECT_EQ(namesIn(env.allUsers()), "abcd.log");
}

// A lock directory no writer may use is one rotate may not use either: it says why and
// moves nothing.
TEST_F(PlainUserLogTest, RotateSaysWhyTheMutexCannotBeHad) {
  makeLog("old record\r\n", {0, 0, 0666});
  fs::permissions(env.lockDirectory(), fs::perms(0777));
  std::string why;
  EXPECT_EQ(logtool::rotateLog(logFile(), 5, 10000, why), logtool::FileResult::Failed);
  EXPECT_EQ(why, "the lock directory " + env.lockDirectory().string() +
                     " is refused: others than its owner may write it (mode 0777): chmod 0755 " +
                     env.lockDirectory().string());
  EXPECT_EQ(namesIn(env.allUsers()), "abcd.log");
  EXPECT_EQ(contentOf(log()), "old record\r\n");
}

// ---- status ----

// Runs objstore-log status with the row's environment changes, as uid (0 or the other
// user); answers its exit code and output.
struct ToolRun {
  int rc = -1;
  std::string output;
};

ToolRun runTool(const std::vector<std::string>& args, uid_t uid,
                const std::vector<std::pair<std::string, const char*>>& environment, const fs::path& outFile) {
  ToolRun run;
  const int fd = ::open(outFile.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return run;
  std::vector<std::string> all{OBJSTORE_LOG_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [name, value] : environment) {
      if (value) ::setenv(name.c_str(), value, 1);
      else ::unsetenv(name.c_str());
    }
    if (uid != 0 && !becomeOtherUser()) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fd);
  int status = 0;
  for (int waited = 0; waited < 3000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      run.output = contentOf(outFile);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return run;
}

TEST_F(PlainUserLogTest, StatusSaysWhatStopsARecordOfThisUser) {
  // The other user's switches in a private store of its own, written by its own tool.
  const fs::path own = env.root() / "own";
  fs::create_directories(own);
  ASSERT_EQ(::chown(own.c_str(), test::kOtherUser, test::kOtherGroup), 0);
  fs::permissions(own, fs::perms(0700));
  const std::string ownStore = (own / "registry.db").string();
  const std::string noSocket = (env.root() / "no-service.sock").string();
  const std::string dir = env.allUsers().string(), locks = env.lockDirectory().string();
  using Env = std::vector<std::pair<std::string, const char*>>;
  const Env plain{{"OBJSTORE_REGISTRY", ownStore.c_str()}};
  const Env noService{{"OBJSTORE_REGISTRY", nullptr}, {"OBJSTORE_REGISTRY_SOCKET", noSocket.c_str()}};
  ASSERT_EQ(runTool({"--module", module(), "on"}, test::kOtherUser, plain, out() / "on.txt").rc, 0);
  ASSERT_EQ(tool({"on"}), 0);

  struct Row {
    const char* what;
    uid_t uid;
    Env environment;
    std::function<void()> arrange;
    std::vector<std::string> expected;  // the lines under "records:", or none: it can write
  };
  const std::string lockFile = (env.lockDirectory() / "objstore-lock.VRLOG_5Fabcd.log").string();
  const std::vector<Row> rows = {
      {"the package's layout, as root", 0, {}, [] {}, {}},
      {"the package's layout, as a plain user", test::kOtherUser, plain, [] {}, {}},
      {"no log, as root", 0, {}, [&] { fs::remove(log()); }, {}},
      {"no log, as a plain user", test::kOtherUser, plain, [&] { fs::remove(log()); },
       {"there is no log file, and this user may not make one in " + dir +
        ": as root, make it for every user as the package does: install -m 0666 /dev/null " + log().string()}},
      {"a log only root may write, as a plain user", test::kOtherUser, plain, [&] { makeLog("", {0, 0, 0644}); },
       {"the log file cannot be opened for writing by this user: Access is denied. (5): as root, let every user "
        "write it as the package does: chmod 0666 " + log().string()}},
      {"no lock directory, as a plain user", test::kOtherUser, plain, [&] { fs::remove_all(locks); },
       {"the lock directory " + locks + " is missing: the package makes it (dpkg-reconfigure objstore), a set-up of "
        "your own with mkdir -m 0755 " + locks}},
      {"a lock directory others may write, as root", 0, {}, [&] { fs::permissions(locks, fs::perms(0777)); },
       {"the lock directory " + locks + " is refused: others than its owner may write it (mode 0777): chmod 0755 " +
        locks}},
      {"no registry service, as root", 0, noService, [] {},
       {"the registry service is not running (nothing listens at " + noSocket +
        "): no process reads the switches, so none logs: " + kStartService}},
      {"no registry service to make the lock file, as a plain user", test::kOtherUser, noService,
       [&] { fs::remove(lockFile); },
       {"the registry service is not running (nothing listens at " + noSocket +
            "): no process reads the switches, so none logs: " + kStartService,
        "the registry service is not running (nothing listens at " + noSocket +
            "), and only it makes the lock file of the log's mutex in " + locks +
            ": " + kStartService}},
  };
  for (const Row& row : rows) {
    OBJSTORE_TRACE(row.what);
    makeLog("", {0, 0, 0666});
    fs::create_directories(locks);
    fs::permissions(locks, fs::perms(0755));
    Mutex(false, mutexName(), true);
    row.arrange();
    const ToolRun run = runTool({"--module", module(), "status"}, row.uid, row.environment, out() / "status.txt");
    ASSERT_EQ(run.rc, 0) << run.output;
    // The first lines stay as they were.
    EXPECT_EQ(run.output.rfind("log file:      " + log().string() + "\n", 0), 0u) << run.output;
    std::string expected;
    if (row.expected.empty()) {
      expected = "\n  records:     a process of this user can write one now\n";
    } else {
      expected = "\n  records:     a process of this user cannot write one now:\n";
      for (const std::string& line : row.expected) expected += "    - " + line + "\n";
    }
    const size_t at = run.output.find(expected);
    ASSERT_NE(at, std::string::npos) << "expected:" << expected << "in:\n" << run.output;
    EXPECT_NE(run.output.compare(at + expected.size(), 6, "    - "), 0) << "more reasons than expected:\n" << run.output;
  }
}

// ---- what a plain user is told, and the private set-up ----

// In the package's layout, through a registry service, a plain user's changes of the
// machine's log fail with what root must do; an empty log says it is empty.
TEST_F(PlainUserLogTest, WhatOnlyRootMayDoIsSaidSo) {
  const fs::path serviceDir = env.root() / "service";
  fs::create_directories(serviceDir / "locks");
  const std::string socket = (serviceDir / "registry.sock").string();
  test::TestService service(socket, (serviceDir / "objstore.db").string(), (serviceDir / "locks").string());
  ASSERT_EQ(service.error(), "");
  using Env = std::vector<std::pair<std::string, const char*>>;
  const Env viaService{{"OBJSTORE_REGISTRY", nullptr}, {"OBJSTORE_REGISTRY_SOCKET", socket.c_str()}};
  const std::string noSocket = (serviceDir / "none.sock").string();
  const Env noService{{"OBJSTORE_REGISTRY", nullptr}, {"OBJSTORE_REGISTRY_SOCKET", noSocket.c_str()}};
  const std::string dir = env.allUsers().string();
  struct Row {
    const char* what;
    std::vector<std::string> args;
    uid_t uid;
    const Env& environment;
    int rc;
    std::string says;
  };
  const Row rows[] = {
      {"on, before root made the product's keys", {"on"}, test::kOtherUser, viaService, 1,
       "Access is denied. (5); this user may not write the key: root makes the product's keys once, "
       "objstore-log on as root, and every user may switch them from then on"},
      {"on without the service, as root", {"on"}, 0, noService, 1,
       "The service has not been started. (1062); the registry service is not running (nothing listens at " + noSocket +
           "): no process reads the switches, so none logs: " + kStartService + "\nNothing more was written.\n"},
      {"rotate", {"rotate"}, test::kOtherUser, viaService, 1,
       "rotate and clear make the new log in " + dir + ", which this user may not write: run this as root"},
      {"clear", {"clear"}, test::kOtherUser, viaService, 1,
       "rotate and clear make the new log in " + dir + ", which this user may not write: run this as root"},
      {"show of an empty log", {"show"}, 0, viaService, 1,
       "objstore-log: the log " + log().string() + " is empty: nothing was logged since it was made or cleared"},
  };
  for (const Row& row : rows) {
    OBJSTORE_TRACE(row.what);
    std::vector<std::string> args{"--module", module()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun run = runTool(args, row.uid, row.environment, out() / "run.txt");
    EXPECT_EQ(run.rc, row.rc) << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  }
  // Once root switched logging on, the plain user may switch it.
  ASSERT_EQ(runTool({"--module", module(), "on"}, 0, viaService, out() / "on.txt").rc, 0);
  const ToolRun off = runTool({"--module", module(), "off"}, test::kOtherUser, viaService, out() / "off.txt");
  EXPECT_EQ(off.rc, 0) << off.output;
}

// objstore-log setup DIR, as a plain user: what it prints points a shell's tools at a
// set-up that logs; a directory of another user's is refused with what to do.
TEST_F(PlainUserLogTest, APrivateSetUpLogsAndRefusesAnotherUsersDirectory) {
  const fs::path home = env.root() / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), test::kOtherUser, test::kOtherGroup), 0);
  const std::string mine = (home / "logging").string();
  using Env = std::vector<std::pair<std::string, const char*>>;
  const std::string noSocket = (env.root() / "no-service.sock").string();
  const Env clean{{"OBJSTORE_REGISTRY", nullptr}, {"ALLUSERSPROFILE", nullptr}, {"OBJSTORE_SHM_DIR", nullptr},
                  {"OBJSTORE_REGISTRY_SOCKET", noSocket.c_str()}};
  const fs::path script = env.root() / "setup.sh";
  {
    std::ofstream(script) << "eval \"$(\"$1\" --module \"$2\" setup \"$3\")\" || exit 9\n"
                          << "\"$1\" --module \"$2\" status\n";
  }
  const ToolRun made = runTool({"--module", module(), "setup", mine}, test::kOtherUser, clean, out() / "setup.txt");
  ASSERT_EQ(made.rc, 0) << made.output;
  EXPECT_NE(made.output.find("export OBJSTORE_REGISTRY='" + mine + "/registry/objstore.db'\n"), std::string::npos)
      << made.output;
  EXPECT_TRUE(sameOwner(fs::path(mine) / "registry", {test::kOtherUser, test::kOtherGroup, 0700}));
  EXPECT_TRUE(sameOwner(fs::path(mine) / "abcd.log", {test::kOtherUser, test::kOtherGroup, 0644}));
  // The status of a shell that took the set-up up: on, and a record can be written.
  platform::ChildProcess shell;
  const fs::path status = out() / "status.txt";
  fs::remove(status);
  const int fd = ::open(status.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  fs::permissions(status, fs::perms(0666));
  const std::string command = "exec >" + status.string() + " 2>&1; sh " + script.string() + " " OBJSTORE_LOG_TOOL " " +
                              module() + " " + mine;
  const ToolRun viaShell = [&] {
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("OBJSTORE_REGISTRY");
      ::unsetenv("ALLUSERSPROFILE");
      ::unsetenv("OBJSTORE_SHM_DIR");
      if (!becomeOtherUser()) ::_exit(126);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    run.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run.output = contentOf(status);
    return run;
  }();
  EXPECT_EQ(viaShell.rc, 0) << viaShell.output;
  EXPECT_NE(viaShell.output.find("log file:      " + mine + "/abcd.log\n"), std::string::npos) << viaShell.output;
  EXPECT_NE(viaShell.output.find("logging:       on (startLog 1)\n  records:     a process of this user can write one now\n"),
            std::string::npos)
      << viaShell.output;

  // Root's directory, and one that others may write: refused, nothing made in them.
  const fs::path roots = env.root() / "roots";
  fs::create_directories(roots);
  fs::permissions(roots, fs::perms(0755));
  const fs::path open = home / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chown(open.c_str(), test::kOtherUser, test::kOtherGroup), 0);
  fs::permissions(open, fs::perms(0777));
  const std::pair<fs::path, std::string> refusals[] = {
      {roots, " is another user's (uid 0): give a directory of your own"},
      {open, " may be written by others than you (mode 0777): chmod go-w"}};
  for (const auto& [dir, says] : refusals) {
    OBJSTORE_TRACE(dir.string());
    const ToolRun run = runTool({"--module", module(), "setup", dir.string()}, test::kOtherUser, clean, out() / "no.txt");
    EXPECT_EQ(run.rc, 1) << run.output;
    EXPECT_NE(run.output.find(dir.string() + says), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir / "registry"));
  }
}

}  // namespace
}  // namespace objstore
