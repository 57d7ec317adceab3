// The registry service a test runs against when the suite runs in service mode
// (OBJSTORE_TEST_BACKEND=service): a private objstored on a socket in the test's own
// directory, started by TestEnvironment and stopped with it.
#pragma once

#include <memory>
#include <string>

namespace objstore::test {

// True when the suite runs against a private service instead of the direct store.
bool serviceBackend();

class TestService {
 public:
  // Starts the service and waits until it accepts connections at socket.
  TestService(const std::string& socket, const std::string& store, const std::string& locks);
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;
  // Stops it (SIGTERM, then SIGKILL when it does not end in time).
  ~TestService();

  // Empty when the service runs; else what went wrong.
  const std::string& error() const { return error_; }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::string error_;
};

}  // namespace objstore::test
