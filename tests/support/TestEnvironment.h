// Every test owns its registry store, all-users directory and shared-memory directory: a
// fresh temporary directory that the environment points at for the test's lifetime
// (children started by the test inherit it).
//
// The registry is the direct store in that directory (OBJSTORE_REGISTRY), or, when the
// suite runs in service mode (OBJSTORE_TEST_BACKEND=service), a private registry service
// that the environment starts on a socket there (OBJSTORE_REGISTRY_SOCKET) and stops at
// its end. The socket variable always names the test's own directory, so that no test
// ever reaches the machine's service.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/TestService.h"

namespace objstore::test {

class TestEnvironment {
 public:
  TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  ~TestEnvironment();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path allUsers() const { return root_ / "allusers"; }
  // The direct store's file (what OBJSTORE_REGISTRY names outside service mode).
  std::filesystem::path registryStore() const { return root_ / "registry" / "objstore.db"; }
  // The service's socket and store file (service mode).
  std::filesystem::path registrySocket() const { return root_ / "registry.sock"; }
  std::filesystem::path serviceStore() const { return root_ / "service" / "objstore.db"; }
  // The file the registry calls of this test reach: the service's store in service mode.
  std::filesystem::path storeInUse() const;
  // The directory of the named mutexes' lock files (OBJSTORE_SHM_DIR; the service's --locks).
  std::filesystem::path lockDirectory() const { return root_ / "shm"; }
  bool usesService() const;
  // The service's pid in service mode, else -1.
  int servicePid() const;
  // A name unique to this test run, for named objects and registry keys.
  std::string uniqueName(const std::string& stem) const;

 private:
  static constexpr int kVariables = 4;
  std::filesystem::path root_;
  std::string saved_[kVariables];
  bool had_[kVariables] = {};
  std::unique_ptr<TestService> service_;
};

}  // namespace objstore::test

// In a test about the direct store only: skips it in service mode, saying why.
#define OBJSTORE_DIRECT_STORE_ONLY(why)                                                  \
  do {                                                                                   \
    if (::objstore::test::serviceBackend()) GTEST_SKIP() << "direct store only: " << why; \
  } while (0)
