// The POSIX layer's promises for shared objects: modes for every local user whatever the
// umask, no symbolic link followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "system/Exception.h"
#include "platform/File.h"
#include "support/ChildRole.h"
#include "support/MutexHolder.h"
#include "support/TestEnvironment.h"
#include "support/Trace.h"
#include "support/posix/FileModes.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace objstore::platform {
namespace {

using test::modeOf;
using test::UmaskGuard;

// Creates a log file and a named mutex under a strict umask and reads their modes back, then puts
// symbolic links where such objects would be opened. A mutex is backed by a file in "shm" whose
// name ends in the mutex's name, so both kinds of object can be checked on disk. A refused link
// shows as nullptr from openSharedFile but as an exception from Mutex.
TEST(SharedObjectsTest, EveryoneObjectsIgnoreTheUmask) {
  test::TestEnvironment env;
  UmaskGuard strict(077);
  SecurityEveryone everyone(false);
  const auto log = env.root() / "e.log";
  FileHandle f = openSharedFile(log.string(), false, FileDisposition::OpenAlways, everyone.attributes());
  ASSERT_NE(f, nullptr);
  closeFile(f);
  EXPECT_EQ(modeOf(log), 0666u);

  Mutex m(false, "modes", true);
  EXPECT_EQ(modeOf(env.root() / "shm" / "objstore-lock.modes"), 0666u);
}

TEST(SharedObjectsTest, SymbolicLinksAreNotFollowed) {
  test::TestEnvironment env;
  const auto target = env.root() / "target.txt";
  std::ofstream(target) << "keep";
  const auto link = env.root() / "planted.log";
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(openSharedFile(link.string(), false, FileDisposition::OpenAlways, nullptr), nullptr);
  EXPECT_EQ(openSharedFile(link.string(), false, FileDisposition::OpenExisting, nullptr), nullptr);
  std::ifstream in(target);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");

  // A link at a lock name in a lock directory of this process's own is replaced by a lock
  // file; what it led to is never opened.
  const auto lockName = env.root() / "shm" / "objstore-lock.planted";
  std::filesystem::create_symlink(target, lockName);
  Mutex planted(false, "planted", true);
  EXPECT_TRUE(planted.acquire(1000));
  planted.release();
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(lockName)));
  EXPECT_EQ(modeOf(lockName), 0666u);
  std::ifstream again(target);
  again >> text;
  EXPECT_EQ(text, "keep");
}

OBJSTORE_CHILD_ROLE(holdEveryoneMutex) { return test::holdMutexUntil(args); }
using test::appears;

// A lock file replaced while this process has it open (another process found it spoilt and
// put a new one in its place) is left for the new one: at once when the old one could be
// marked retired (one name, this process's mutex of its own mode), within a second when it
// could not (a second name made for it elsewhere). Never do two processes hold the mutex
// at once, one on each file.
TEST(SharedObjectsTest, AReplacedLockFileIsLeftForItsSuccessor) {
  struct Case {
    const char* what;
    bool everyoneHere;  // false: this process's mutex is its own (0600), which an Everyone opener replaces
    bool secondName;    // a hard link made to the lock file before the other process opens it
  };
  const Case cases[] = {
      {"a lock file of the wrong mode, marked retired", false, false},
      {"a lock file given a second name, not written through", true, true},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    test::TestEnvironment env;
    const std::string name = env.uniqueName("replaced");
    Mutex here(false, name, c.everyoneHere);
    ASSERT_TRUE(here.acquire(1000));
    here.release();
    std::filesystem::path lockFile;  // the only name in the test's lock directory
    for (const auto& entry : std::filesystem::directory_iterator(env.lockDirectory())) lockFile = entry.path();
    if (c.secondName) std::filesystem::create_hard_link(lockFile, env.root() / "second-name");
    struct stat before {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &before), 0);

    const auto held = env.root() / "held", letGo = env.root() / "let-go";
    auto holder = test::startChild("holdEveryoneMutex", {name, held.string(), letGo.string()});
    ASSERT_TRUE(holder.running());
    ASSERT_TRUE(appears(held));
    struct stat after {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(modeOf(lockFile), 0666u);
    if (c.secondName) {
      EXPECT_EQ(std::filesystem::file_size(env.root() / "second-name"), 1u) << "written through the second name";
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    EXPECT_FALSE(here.acquire(200)) << "held on the old file while the other process holds the new one";
    std::ofstream(letGo) << "";
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_TRUE(here.acquire(1000));
    here.release();
  }
}

// A private set-up (a store and an all-users directory of its own) makes the lock
// directory its mutexes need, the first time one is made: in an all-users directory of its
// own user that nobody else may write, with its mode whatever the umask, never through a
// link; a machine-wide set-up leaves it to the package.
TEST(SharedObjectsTest, APrivateSetUpMakesItsLockDirectoryWhereItIsItsOwn) {
  struct Case {
    const char* what;
    bool privateStore;
    unsigned allUsersMode;
    bool linkAtLocks;
    bool made;
  };
  const Case cases[] = {
      {"a private set-up", true, 0755, false, true},
      {"a private set-up whose all-users directory others may write", true, 0777, false, false},
      {"a private set-up with a link at the lock directory's name", true, 0755, true, false},
      {"the machine's set-up", false, 0755, false, false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    test::TestEnvironment env;
    UmaskGuard strict(077);
    const auto locks = env.allUsers() / "locks";
    const auto elsewhere = env.root() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::permissions(env.allUsers(), std::filesystem::perms(c.allUsersMode));
    if (c.linkAtLocks) std::filesystem::create_directory_symlink(elsewhere, locks);
    ::unsetenv("OBJSTORE_SHM_DIR");
    if (c.privateStore) ::setenv("OBJSTORE_REGISTRY", env.registryStore().c_str(), 1);
    else ::unsetenv("OBJSTORE_REGISTRY");
    if (c.made) {
      Mutex m(false, "private", true);
      EXPECT_TRUE(m.acquire(1000));
      m.release();
      EXPECT_EQ(modeOf(locks), 0755u);
      EXPECT_EQ(modeOf(locks / "objstore-lock.private"), 0666u);
    } else {
      EXPECT_THROW(Mutex(false, "private", true), objstore::Exception);
      EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
      if (!c.linkAtLocks) {
        EXPECT_FALSE(std::filesystem::exists(locks));
      }
    }
  }
}

}  // namespace
}  // namespace objstore::platform
