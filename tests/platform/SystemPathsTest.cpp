// Environment expansion, the all-users directory and the drive root.
#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "platform/SystemPaths.h"
#include "support/TestEnvironment.h"

namespace objstore::platform {
namespace {

// Covers variable expansion and the system directories. expand() calls expandEnvironmentStrings
// twice: with no buffer to learn the size, then with a buffer of that size, where both answers
// must agree. The size counts the terminator, so "avalueb" needs 8, and the last character is cut
// off again.
std::string expand(const char* text) {
  uint32_t needed = expandEnvironmentStrings(text, nullptr, 0);
  EXPECT_GT(needed, 0u);
  std::string out(needed, '\0');
  EXPECT_EQ(expandEnvironmentStrings(text, out.data(), needed), needed);
  out.resize(needed - 1);
  return out;
}

TEST(SystemPathsTest, ExpandsVariablesAndKeepsUnknownOnesAsWritten) {
  test::TestEnvironment env;
  setEnvironmentVariable("OBJSTORE_TEST_VAR", "value");
  EXPECT_EQ(expand("a%OBJSTORE_TEST_VAR%b"), "avalueb");
  EXPECT_EQ(expand("%OBJSTORE_NO_SUCH_VAR%\\x"), "%OBJSTORE_NO_SUCH_VAR%\\x");
  // A lone percent sign opens no name and stays as text.
  EXPECT_EQ(expand("100%"), "100%");
  EXPECT_EQ(expand("%ALLUSERSPROFILE%\\"), env.allUsers().string() + "\\");
  setEnvironmentVariable("OBJSTORE_TEST_VAR", nullptr);
}

TEST(SystemPathsTest, AllUsersDirectoryFollowsTheEnvironment) {
  test::TestEnvironment env;
  EXPECT_EQ(allUsersDirectory(), env.allUsers().string());
}

TEST(SystemPathsTest, WindowsDirectoryHasADriveRoot) {
  char buffer[261] = {};
  uint32_t n = windowsDirectory(buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  ASSERT_LE(n, 260u);
  // "C:\Windows" is cut to "C:\", while a POSIX answer must be "/" alone, since "/usr" would leave
  // "/us" and fail.
  std::string root = std::string(buffer).substr(0, 3);
  EXPECT_TRUE(root == "/" || (root.size() == 3 && root[1] == ':' && root[2] == '\\')) << root;
}

}  // namespace
}  // namespace objstore::platform
