// Shared append-only files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ErrorCodes.h"
#include "platform/File.h"
#include "platform/SystemError.h"
#include "support/TestEnvironment.h"
#include "system/Security.h"

namespace objstore::platform {
namespace {

// Exercises opening, appending to, deleting and reading files through the platform layer, each
// test in the root of its own TestEnvironment. Handles from openSharedFile go to appendToFile and
// then closeFile; only after that does contents() read the file back through the standard library,
// in binary mode so that "\r\n" arrives as written. Failures show as nullptr or false, and
// lastError() is read right after the failing call.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileTest, OpenExistingFailsForAMissingFileAndOpenAlwaysCreatesIt) {
  test::TestEnvironment env;
  const std::string path = (env.root() / "a.log").string();
  SecurityEveryone everyone(false);
  // Cleared first, so the code checked below can only come from this open.
  setLastError(0);
  EXPECT_EQ(openSharedFile(path, false, FileDisposition::OpenExisting, everyone.attributes()), nullptr);
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(path));

  // The first pass creates the file and the second finds it there. Ten bytes at the end show that
  // OpenAlways keeps what an existing file holds.
  for (const char* record : {"one\r\n", "two\r\n"}) {
    FileHandle f = openSharedFile(path, false, FileDisposition::OpenAlways, everyone.attributes());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(appendToFile(f, record, 5));
    closeFile(f);
  }
  EXPECT_EQ(contents(path), "one\r\ntwo\r\n");
  FileHandle r = openSharedFile(path, true, FileDisposition::OpenExisting, nullptr);
  EXPECT_NE(r, nullptr);
  closeFile(r);
}

TEST(FileTest, AppendsGoToTheEndWhileAnotherHandleIsOpen) {
  test::TestEnvironment env;
  const std::string path = (env.root() / "b.log").string();
  FileHandle first = openSharedFile(path, false, FileDisposition::OpenAlways, nullptr);
  FileHandle second = openSharedFile(path, false, FileDisposition::OpenAlways, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // With a write position per handle, "bb" would land on "aa" and the file would end as "bbcc".
  EXPECT_TRUE(appendToFile(first, "aa", 2));
  EXPECT_TRUE(appendToFile(second, "bb", 2));
  EXPECT_TRUE(appendToFile(first, "cc", 2));
  closeFile(first);
  closeFile(second);
  EXPECT_EQ(contents(path), "aabbcc");
}

TEST(FileTest, ADirectoryIsNotALogFile) {
  test::TestEnvironment env;
  const std::string path = (env.root() / "dir.log").string();
  std::filesystem::create_directory(path);
  EXPECT_EQ(openSharedFile(path, false, FileDisposition::OpenExisting, nullptr), nullptr);
  EXPECT_EQ(openSharedFile(path, false, FileDisposition::OpenAlways, nullptr), nullptr);
  EXPECT_FALSE(deleteFile(path));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(FileTest, DeleteRemovesTheFileAndReportsAMissingOne) {
  test::TestEnvironment env;
  const std::string path = (env.root() / "c.log").string();
  // The temporary stream closes the file at the end of this statement, before the delete.
  std::ofstream(path) << "x";
  EXPECT_TRUE(deleteFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(deleteFile(path));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST(FileTest, ReadRegularFileReadsUpToItsBoundAndRefusesALargerFile) {
  test::TestEnvironment env;
  const auto path = env.root() / "config.xml";
  // Exactly the limit, which must still be accepted; the single byte appended later makes the file
  // too large.
  const std::string full(kMaxRegularFileSize, 'x');
  std::ofstream(path, std::ios::binary) << full;
  std::string content = "before";
  ASSERT_TRUE(readRegularFile(path.string(), content));
  EXPECT_EQ(content, full);

  std::ofstream(path, std::ios::binary | std::ios::app) << 'y';
  // A marker value: a refused read must leave the caller's string alone.
  content = "before";
  setLastError(0);
  EXPECT_FALSE(readRegularFile(path.string(), content));
  EXPECT_EQ(lastError(), kErrorFileTooLarge);
  EXPECT_EQ(content, "before");

  std::filesystem::resize_file(path, 400u * 1024 * 1024);  // sparse: refused without reading it
  EXPECT_FALSE(readRegularFile(path.string(), content));
  EXPECT_EQ(lastError(), kErrorFileTooLarge);
}

}  // namespace
}  // namespace objstore::platform
