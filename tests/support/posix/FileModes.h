// POSIX tests of what the system creates for every local user: a file's permission bits,
// and a umask set for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace objstore::test {

// The permission bits of p (not following a symbolic link).
inline unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace objstore::test
