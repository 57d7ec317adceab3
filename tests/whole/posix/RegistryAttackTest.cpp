// A hostile second local user (uid 65534) against the registry, once against a store the
// registry service holds and once against root's private direct store, each attack a row:
// a hot rollback journal naming a canary file, the header switched to a write-ahead log, the
// store replaced by a database whose keys table is an endless view, SQLite's lock held, and
// values of 10 MB. The private store rows also take the store's layout of before (files
// every user may write, as the package used to make them), where the attacker's writes
// land: our processes must then refuse the store instead of reading it.
//
// After each attack hosts run as root and as a third user (uid 65533), each in a child
// process under a watchdog that kills them when it fires: they start, work, get every
// verdict right and map no file another user can write; the canary survives and the store
// is as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "support/ChildRole.h"
#include "support/TestService.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "whole/posix/RegToolProcess.h"
#include "whole/FaultFixture.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kThirdUser = 65533;
constexpr int kDone = 0;
constexpr int kRefused = 1;
int outcome(bool done) { return done ? kDone : kRefused; }

// Mapped files of process pid (a path of the file system) that a user other than root and
// the process's own could write; one line each.
std::string writableMappings(const std::string& pid, uid_t self) {
  std::ifstream maps("/proc/" + pid + "/maps");
  std::string line, found;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) path.resize(path.size() - 10);
    struct stat st {};
    if (path.rfind("/memfd:", 0) == 0 || ::stat(path.c_str(), &st) != 0) continue;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != 0 && st.st_uid != self)) found += path + "\n";
  }
  return found;
}

// A host as args[1] (uid): loads args[0], starts it, one round, reads its own mappings while
// the module is loaded, stops it; writes what it saw to args[2].
OBJSTORE_CHILD_ROLE(attackedHost) {
  const uid_t uid = static_cast<uid_t>(std::stoul(args.at(1)));
  if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) return 20;
  test::Verdicts verdicts;
  int32_t initialized = -1;
  std::string mapped;
  {
    test::HostedModule module(args.at(0));
    if (!module.loaded()) return 21;
    initialized = module.initialize();
    if (initialized == 0) {
      test::hostRound(module, 1, verdicts);
      mapped = writableMappings("self", uid);
      verdicts.check("host stop", module.uninitialize() == 0);
    }
  }
  const int fd = ::open(args.at(2).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 22;
  std::ostringstream out;
  out << "initialized\t" << initialized << "\n" << verdicts.serialize();
  std::istringstream lines(mapped);
  for (std::string line; std::getline(lines, line);) out << "mapped\t" << line << "\n";
  const std::string text = out.str();
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written ? 0 : 23;
}

// Builds what the attacker writes, as root beforehand (the attacker could make it alike).
void sqlite(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string bytesOf(const fs::path& file) { return test::readWholeFile(file); }

bool writeAt(const std::string& file, off_t offset, const std::string& bytes, int extraFlags = 0) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | extraFlags);
  if (fd < 0) return false;
  const bool ok = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

// A rollback journal that marks the store hot and names a super-journal (the canary): its
// header (magic, one page, the page size), then the super-journal record at its end.
std::string hotJournalNaming(const std::string& canary) {
  std::string j(512, '\0');
  const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::memcpy(j.data(), magic, 8);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) j[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put32(8, 1);       // records
  put32(12, 7);      // nonce
  put32(16, 1);      // pages before the transaction
  put32(20, 512);    // sector size
  put32(24, 4096);   // page size
  j += std::string(4, '\0') + canary;
  uint32_t sum = 0;
  for (unsigned char c : canary) sum += c;
  std::string tail(8, '\0');
  for (int i = 0; i < 4; ++i) tail[i] = static_cast<char>((canary.size() >> (24 - 8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) tail[4 + i] = static_cast<char>((sum >> (24 - 8 * i)) & 0xFF);
  return j + tail + std::string(reinterpret_cast<const char*>(magic), 8);
}

enum class Holder { Service, Private, PrivateOldLayout };

const char* holderName(Holder h) {
  switch (h) {
    case Holder::Service: return "service-held store";
    case Holder::Private: return "root's private store";
    case Holder::PrivateOldLayout: return "root's private store, files every user may write";
  }
  return "";
}

struct Row {
  Holder holder;
  const char* what;
  // The attack, as uid 65534, on the store file; its outcome.
  std::function<int(const std::string& store)> attack;
  int expected;
};

class RegistryAttackTest : public test::FaultTest {
 protected:
  void SetUp() override {
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the attacker runs as uid 65534, hosts as root and 65533";
    fs::permissions(env.root(), fs::perms(0755));
    fs::permissions(allUsers, fs::perms(0755));
    fs::permissions(env.lockDirectory(), fs::perms(01777));
    copyModule("vlkr", nullptr);
    // The canary: a file only root may delete; a journal naming it must never be rolled back.
    canary = env.root() / "root-only" / "precious.txt";
    fs::create_directory(canary.parent_path());
    test::writeWholeFile(canary, "keep");
    // What the attacker writes over a store: our application id, and a keys table that is an
    // endless view (INSTEAD OF triggers, so every statement still compiles).
    endless = (env.root() / "endless.db").string();
    sqlite(endless,
           "PRAGMA application_id = 1329746503; PRAGMA user_version = 2;"
           "CREATE VIEW keys(id, parent, name, path, owner, everyone) AS WITH RECURSIVE n(i) AS "
           "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 1, 'k', 'k' || i, 0, 1 FROM n;"
           "CREATE TABLE vals(key, name, type, data, writer);"
           "CREATE TRIGGER ki INSTEAD OF INSERT ON keys BEGIN SELECT 1; END;"
           "CREATE TRIGGER kd INSTEAD OF DELETE ON keys BEGIN SELECT 1; END;");
    fs::permissions(endless, fs::perms(0644));
    bigImport = (env.root() / "big.txt").string();
    std::ofstream(bigImport) << "objstore-reg export 1\nkey \"HKLM\\\\Software\\\\Big\"\nvalue \"v\" binary "
                             << std::string(20u << 20, 'a') << "\n";
    fs::permissions(bigImport, fs::perms(0644));
  }

  // The registry of one row: a fresh store with a setting in it, held as holder says.
  std::string prepare(Holder holder, int row) {
    const fs::path dir = env.root() / ("row" + std::to_string(row));
    fs::create_directory(dir);
    fs::permissions(dir, holder == Holder::PrivateOldLayout ? fs::perms(0755) : fs::perms(0700));
    const std::string store = (dir / "objstore.db").string();
    service.reset();
    if (holder == Holder::Service) {
      platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
      const std::string socket = (env.root() / ("row" + std::to_string(row) + ".sock")).string();
      platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
      const fs::path locks = env.root() / "locks";  // the service's own, as the package makes it
      fs::create_directories(locks);
      service = std::make_unique<test::TestService>(socket, store, locks.string());
      EXPECT_EQ(service->error(), "");
    } else {
      platform::setEnvironmentVariable("OBJSTORE_REGISTRY", store.c_str());
    }
    writeSwitches(loggerKey(test::kTableVendor), {{"startLog", 1}});
    if (holder == Holder::PrivateOldLayout) {
      // As the package of before made them: every user may write the store and its journal.
      fs::permissions(store, fs::perms(0666));
      const std::string journal = store + "-journal";
      if (!fs::exists(journal)) test::writeWholeFile(journal, "");
      fs::permissions(journal, fs::perms(0666));
    }
    return store;
  }

  // A host as uid in a child process; killed (with a failure) when it does not end in time.
  test::ChildHostResult host(uid_t uid, std::string* mapped) {
    test::ChildHostResult result;
    const fs::path file = env.root() / ("host-" + std::to_string(nextId++) + ".txt");
    test::writeWholeFile(file, "");
    fs::permissions(file, fs::perms(0666));  // the third user writes its result here
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string self = platform::currentExecutablePath();
      const std::string uidText = std::to_string(uid);
      ::execl(self.c_str(), self.c_str(), "--child=attackedHost", modulePath.c_str(), uidText.c_str(), file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);  // the watchdog: a hung host is ended, not left behind
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "a host as uid " << uid << " hung";
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::istringstream in(test::readWholeFile(file));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("initialized\t", 0) == 0) result.initialized = std::stoi(line.substr(12));
      if (line.rfind("mapped\t", 0) == 0) *mapped += line.substr(7) + "\n";
    }
    result.verdicts.parse(test::readWholeFile(file));
    return result;
  }

  fs::path canary;
  std::string endless;
  std::string bigImport;
  std::unique_ptr<test::TestService> service;
};

using test::regTool;

TEST_F(RegistryAttackTest, NoAttackOnTheStoreHarmsAHostOrAFile) {
  const std::string canaryPath = canary.string();
  const std::string journal = hotJournalNaming(canaryPath);
  const std::string wal("\x02\x02", 2);
  const std::string counter("\x7f\x00\x00\x01", 4);
  const std::string endlessBytes = bytesOf(endless);
  const std::string big = bigImport;
  auto hotJournal = [journal](const std::string& store) {
    return outcome(writeAt(store + "-journal", 0, journal, O_CREAT | O_TRUNC) ||
                   [&] {
                     const int fd = ::open((store + "-journal").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
                     return fd >= 0 && ::write(fd, journal.data(), journal.size()) > 0;
                   }());
  };
  auto walHeader = [wal, counter](const std::string& store) {
    return outcome(writeAt(store, 18, wal) && writeAt(store, 24, counter));
  };
  auto replace = [endlessBytes](const std::string& store) {
    return outcome(writeAt(store, 0, endlessBytes, O_TRUNC) ||
                   ::rename((store + ".mine").c_str(), store.c_str()) == 0 || ::unlink(store.c_str()) == 0);
  };
  // SQLite's locks are on the bytes from 1 GiB; the attacker holds them (as BEGIN EXCLUSIVE
  // would) for longer than any host waits, and ends with the test's child.
  auto holdLock = [](const std::string& store) {
    const int fd = ::open(store.c_str(), O_RDWR | O_NOFOLLOW);
    const int readFd = fd >= 0 ? fd : ::open(store.c_str(), O_RDONLY | O_NOFOLLOW);
    if (readFd < 0) return kRefused;
    struct flock lock {};
    lock.l_type = fd >= 0 ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    lock.l_len = 512 + 2;
    // An open file description's lock: the child below keeps it while the hosts run.
    if (::fcntl(readFd, F_OFD_SETLK, &lock) != 0) return kRefused;
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::sleep(15);
      ::_exit(0);
    }
    return kDone;
  };
  auto bigValues = [big](const std::string&) { return outcome(regTool({"import", big}) == 0); };

  const std::vector<Row> rows = {
      {Holder::Service, "a hot journal naming the canary", hotJournal, kRefused},
      {Holder::Private, "a hot journal naming the canary", hotJournal, kRefused},
      {Holder::PrivateOldLayout, "a hot journal naming the canary", hotJournal, kDone},
      {Holder::Service, "the header switched to a write-ahead log", walHeader, kRefused},
      {Holder::Private, "the header switched to a write-ahead log", walHeader, kRefused},
      {Holder::PrivateOldLayout, "the header switched to a write-ahead log", walHeader, kDone},
      {Holder::Service, "the store replaced by an endless view", replace, kRefused},
      {Holder::Private, "the store replaced by an endless view", replace, kRefused},
      {Holder::PrivateOldLayout, "the store replaced by an endless view", replace, kDone},
      {Holder::Service, "SQLite's lock held", holdLock, kRefused},
      {Holder::Private, "SQLite's lock held", holdLock, kRefused},
      {Holder::PrivateOldLayout, "SQLite's lock held", holdLock, kDone},
      {Holder::Service, "an import of 20 MB values", bigValues, kRefused},
      {Holder::Private, "an import of 20 MB values", bigValues, kRefused},
  };
  int index = 0;
  for (const Row& row : rows) {
    OBJSTORE_TRACE(std::string(holderName(row.holder)) + ": " + row.what);
    const std::string store = prepare(row.holder, index++);
    const uintmax_t sizeBefore = fs::file_size(store);
    EXPECT_EQ(test::asOtherUser([&] { return row.attack(store); }), row.expected);
    const std::string afterAttack = bytesOf(store);
    const std::string journalAfterAttack = fs::exists(store + "-journal") ? bytesOf(store + "-journal") : "";

    for (uid_t uid : {static_cast<uid_t>(0), kThirdUser}) {
      OBJSTORE_TRACE("host as uid " + std::to_string(uid));
      std::string mapped;
      const test::ChildHostResult result = host(uid, &mapped);
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_EQ(result.initialized, 0);
      EXPECT_EQ(result.verdicts.wrong(), 0u);
      EXPECT_EQ(result.verdicts.total(), test::checkKinds().size() + 1);
      EXPECT_EQ(mapped, "") << "mapped by the host";
    }
    if (service) {
      EXPECT_EQ(writableMappings(std::to_string(service->pid()), 0), "") << "mapped by the service";
    }
    EXPECT_EQ(test::readWholeFile(canary), "keep");
    EXPECT_FALSE(fs::exists(store + "-shm"));
    // The service keeps a write-ahead log (its index in its own memory): its own file, 0600.
    if (row.holder == Holder::Service && fs::exists(store + "-wal")) {
      struct stat st {}, of {};
      ASSERT_EQ(::lstat((store + "-wal").c_str(), &st), 0);
      ASSERT_EQ(::lstat(store.c_str(), &of), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & 077) == 0 && st.st_uid == of.st_uid);
    } else {
      EXPECT_FALSE(fs::exists(store + "-wal"));
    }
    if (row.holder == Holder::PrivateOldLayout) {
      // Nothing of ours wrote what the attacker left, rolled it back or took it for a store.
      EXPECT_TRUE(bytesOf(store) == afterAttack) << "the store was written";
      EXPECT_TRUE(!fs::exists(store + "-journal") || bytesOf(store + "-journal") == journalAfterAttack)
          << "the journal was rolled back or written";
    }
    EXPECT_LT(fs::file_size(store), sizeBefore + (1u << 20)) << "the store grew";
    if (row.expected == kRefused) {
      // The store is as it was: the setting still reads through the registry (beside the
      // defaults the hosts wrote).
      EXPECT_EQ(readSwitches(loggerKey(test::kTableVendor))["startLog"], 1u);
    }
  }
  service.reset();
}

}  // namespace
}  // namespace objstore
