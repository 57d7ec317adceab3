// Every test owns its registry store, all-users directory and shared-memory directory: a
// fresh temporary directory that the environment points at for the test's lifetime
// (children started by the test inherit it).
#pragma once

#include <filesystem>
#include <string>

namespace objstore::test {

class TestEnvironment {
 public:
  TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path allUsers() const { return root_ / "allusers"; }
  std::filesystem::path registryStore() const { return root_ / "registry" / "objstore.db"; }
  // A name unique to this test run, for named objects and registry keys.
  std::string uniqueName(const std::string& stem) const;

 private:
  std::filesystem::path root_;
  std::string saved_[3];
  bool had_[3] = {};
};

}  // namespace objstore::test
