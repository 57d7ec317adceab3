// Faults of the POSIX registry store and of file modes, at start-up and while a host runs:
// the store's directory missing, the store read-only, the store not a database, the
// all-users directory read-only. The store is written and read by child processes only, so
// that no connection of this process keeps a log of it open, and a file that is made
// read-only is read-only for the test's user too (root: the immutable flag).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>

#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "system/Exception.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "support/ChildRole.h"
#include "whole/FaultFixture.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using test::Switches;

constexpr int kRounds = 2;

// Writes the switches args[2..] ("name=value") into key args[1] (args[0] "set"), or every
// 32-bit value of key args[1] into file args[2] (args[0] "dump"; "missing" when the key
// cannot be read).
OBJSTORE_CHILD_ROLE(storeSwitches) {
  try {
    if (args.at(0) == "set") {
      RegistryKey64 key(args.at(1), true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
      for (size_t i = 2; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        key.setValue(args[i].substr(0, eq), static_cast<uint32_t>(std::stoul(args[i].substr(eq + 1))));
      }
      return 0;
    }
    std::ofstream out(args.at(2), std::ios::binary | std::ios::trunc);
    try {
      RegistryKey64 key(args.at(1), false, platform::localMachineKey(), RegistryKey64::kReadAccess);
      std::list<std::string> names;
      key.getValueNames(names);
      for (const std::string& name : names) {
        uint32_t value = 0;
        if (key.getValue(name, value)) out << name << "\t" << value << "\n";
      }
    } catch (const Win32Exception& e) {
      out << "missing\t" << e.code() << "\n";
    }
    return out.good() ? 0 : 5;
  } catch (const Win32Exception& e) {
    std::fprintf(stderr, "storeSwitches: %s (%d)\n", e.message().c_str(), e.code());
    return 4;
  }
}

// Whether this process may write into path (a file: append; a directory: create a file).
bool writable(const fs::path& path) {
  if (fs::is_directory(path)) {
    const fs::path probe = path / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool setImmutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

class StoreFaultTest : public test::FaultTest {
 protected:
  void SetUp() override {
    Localize::createInstance(ModuleIdentity::atPath(modulePath));
    logger = Localize::getInstance().registryPath(Localize::kScopeLocal) + "Logger";
    Localize::destroyInstance();
  }
  void TearDown() override {
    for (const fs::path& p : readOnly) {
      setImmutable(p, false);
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY", env.registryStore().string().c_str());
    FaultTest::TearDown();
  }

  void set(const Switches& switches) {
    std::vector<std::string> args{"set", logger};
    for (const auto& [name, value] : switches) args.push_back(name + "=" + std::to_string(value));
    ASSERT_EQ(test::startChild("storeSwitches", args).wait(), 0);
  }
  // The switches a fresh process reads; {"missing", code} when it cannot read the key.
  Switches dump() {
    const fs::path file = env.root() / "dump.txt";
    EXPECT_EQ(test::startChild("storeSwitches", {"dump", logger, file.string()}).wait(), 0);
    Switches switches;
    std::istringstream in(test::readWholeFile(file));
    std::string name;
    uint32_t value;
    while (std::getline(in, name, '\t') && in >> value) {
      switches[name] = value;
      in.ignore(1);
    }
    return switches;
  }

  // Read-only for this process, whatever its privileges; skips the test when that cannot
  // be had.
  void makeReadOnly(const fs::path& path) {
    const bool directory = fs::is_directory(path);
    fs::permissions(path, directory ? fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec
                                    : fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    readOnly.push_back(path);
    if (writable(path)) setImmutable(path, true);
    if (writable(path)) GTEST_SKIP() << path << " stays writable for this user";
  }
  void undoReadOnly(const fs::path& path) {
    setImmutable(path, false);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_TRUE(writable(path));
  }

  void expectNoLog() { EXPECT_FALSE(fs::exists(logFile)) << "logged without a Local key that can be written"; }

  std::string logger;
  std::vector<fs::path> readOnly;
  fs::path store = env.registryStore();
  fs::path storeDir = store.parent_path();
};

const Switches kOn{{"startLog", 1}};

// Another program's file, a few pages long.
std::string foreignFile() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "not a registry store, line " + std::to_string(i) + "\n";
  return text;
}

// The switches the module writes back with their defaults when it first reads them.
void expectDefaultsWritten(const Switches& s) {
  EXPECT_EQ(s.count("startLog") ? s.at("startLog") : 0, 1u);
  EXPECT_EQ(s.count("All") ? s.at("All") : 0, 0xFFFFFFFFu);
  EXPECT_EQ(s.count("Thread_Id_In_Header") ? s.at("Thread_Id_In_Header") : 0, 1u);
}

TEST_F(StoreFaultTest, StoreDirectoryMissingAtStartUp) {
  const fs::path missing = env.root() / "no-registry" / "objstore.db";
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", missing.string().c_str());
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  EXPECT_FALSE(fs::exists(missing.parent_path())) << "the module made the store's directory";
  EXPECT_FALSE(fs::exists(env.allUsers() / "registry")) << "the module made a store of its own";
  expectNoLog();
}

// A running host keeps the store it opened; a host that starts meanwhile has none, makes
// none, and works without logging.
TEST_F(StoreFaultTest, StoreDirectoryMissingWhileRunning) {
  set(kOn);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  const fs::path moved = env.root() / "registry-moved";
  fs::rename(storeDir, moved);
  hostRounds(1);
  const test::ChildHostResult child = childHost(kRounds);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.initialized, 0);
  EXPECT_EQ(child.verdicts.wrong(), 0u);
  EXPECT_EQ(child.verdicts.total(), test::checkKinds().size() * kRounds + 1);
  EXPECT_FALSE(fs::exists(storeDir)) << "a host made the store's directory again";
  fs::rename(moved, storeDir);
  hostRounds(1);
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();

  const test::LogTally log = test::tallyLog(logFile);
  EXPECT_EQ(log.malformed, 0u);
  EXPECT_EQ(log.records, 3u * test::kRecordsPerRound);
  EXPECT_EQ(log.byThread.count(child.pid), 0u);
  expectDefaultsWritten(dump());
}

TEST_F(StoreFaultTest, StoreFileReadOnlyAtStartUp) {
  set(kOn);
  ASSERT_FALSE(fs::exists(store.string() + "-wal"));
  const std::string before = test::readWholeFile(store);
  makeReadOnly(store);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();
  expectNoLog();  // the Local key cannot be written, so the gate stays shut
  EXPECT_EQ(test::readWholeFile(store), before);
  undoReadOnly(store);
  EXPECT_EQ(dump(), kOn);  // nothing lost, no default written
}

TEST_F(StoreFaultTest, StoreFileReadOnlyWhileRunning) {
  set(kOn);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  makeReadOnly(store);
  hostRounds(1);
  const test::ChildHostResult child = childHost(kRounds);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.initialized, 0);
  EXPECT_EQ(child.verdicts.wrong(), 0u);
  EXPECT_EQ(child.verdicts.total(), test::checkKinds().size() * kRounds + 1);
  hostRounds(1);
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();

  const test::LogTally log = test::tallyLog(logFile);
  EXPECT_EQ(log.malformed, 0u);
  EXPECT_EQ(log.byThread.count(child.pid), 0u) << "the new host logged through a store it cannot write";
  undoReadOnly(store);
  expectDefaultsWritten(dump());
}

TEST_F(StoreFaultTest, StoreFileNotADatabaseAtStartUp) {
  const std::string foreign = foreignFile();
  test::writeWholeFile(store, foreign);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();
  expectNoLog();
  EXPECT_EQ(test::readWholeFile(store), foreign) << "the foreign file was written";
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(storeDir)) entries.push_back(e.path().filename().string());
  EXPECT_EQ(entries, std::vector<std::string>{"objstore.db"});
}

// Another program's file put in the store's place: the running host keeps the store it
// opened, a host that starts meanwhile refuses the file, and nobody writes into it.
// Guards the check the store makes before SQLite opens a file: opened first, SQLite took
// the replaced store's -wal and -shm files as this file's, and closing the refused
// connection wrote the old store's pages into the foreign file.
TEST_F(StoreFaultTest, StoreFileNotADatabaseWhileRunning) {
  set(kOn);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  const std::string foreign = foreignFile();
  const fs::path replacement = storeDir / "replacement";
  test::writeWholeFile(replacement, foreign);
  fs::rename(replacement, store);
  hostRounds(1);
  EXPECT_TRUE(test::readWholeFile(store) == foreign) << "written by the running host";
  const test::ChildHostResult child = childHost(kRounds);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.initialized, 0);
  EXPECT_EQ(child.verdicts.wrong(), 0u);
  EXPECT_EQ(child.verdicts.total(), test::checkKinds().size() * kRounds + 1);
  EXPECT_TRUE(test::readWholeFile(store) == foreign) << "written by a host that started meanwhile";
  hostRounds(1);
  EXPECT_EQ(host->uninitialize(), 0);
  unloadHost();
  EXPECT_TRUE(test::readWholeFile(store) == foreign) << "written when the running host stopped";

  const test::LogTally log = test::tallyLog(logFile);
  EXPECT_EQ(log.malformed, 0u);
  EXPECT_EQ(log.byThread.count(child.pid), 0u);
  EXPECT_EQ(dump().count("missing"), 1u);
  EXPECT_TRUE(test::readWholeFile(store) == foreign) << "written by a process that read the store";
}

TEST_F(StoreFaultTest, AllUsersDirectoryReadOnlyAtStartUp) {
  set(kOn);
  makeReadOnly(env.allUsers());
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  EXPECT_TRUE(fs::is_empty(env.allUsers()));
  undoReadOnly(env.allUsers());
}

// The log file is there already: its records go on; only a file that would have to be made
// is lost.
TEST_F(StoreFaultTest, AllUsersDirectoryReadOnlyWhileRunning) {
  set(kOn);
  loadHost();
  ASSERT_EQ(host->initialize(), 0);
  hostRounds(1);
  makeReadOnly(env.allUsers());
  hostRounds(kRounds);
  EXPECT_EQ(host->uninitialize(), 0);
  const test::LogTally log = test::tallyLog(logFile);
  EXPECT_EQ(log.malformed, 0u);
  EXPECT_EQ(log.records, uint64_t{test::kRecordsPerRound} * (1 + kRounds));
  undoReadOnly(env.allUsers());
}

}  // namespace
}  // namespace objstore
