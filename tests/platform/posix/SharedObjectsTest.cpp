// The POSIX layer's promises for shared objects: modes for every local user whatever the
// umask, no symbolic link followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "system/Exception.h"
#include "platform/File.h"
#include "support/TestEnvironment.h"
#include "support/posix/FileModes.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace objstore::platform {
namespace {

using test::modeOf;
using test::UmaskGuard;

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

}  // namespace
}  // namespace objstore::platform
