// A private objstored for one TestEnvironment.
#include "support/TestService.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace objstore::test {

namespace {

// Runs objstored as a child process and treats it as started once a connection to its socket
// succeeds, which this probe tests. The constructor reports trouble through error_ instead of
// throwing, and pid_ stays positive only while there is a child to stop and reap.
bool accepts(const std::string& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that fills sun_path would leave no room for the terminating zero.
  if (socket.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

bool serviceBackend() {
  const char* backend = std::getenv("OBJSTORE_TEST_BACKEND");
  return backend && std::strcmp(backend, "service") == 0;
}

TestService::TestService(const std::string& socket, const std::string& store, const std::string& locks) {
#ifdef OBJSTORE_SERVICE_PROGRAM
  const std::string program = OBJSTORE_SERVICE_PROGRAM;
  std::vector<std::string> args{program, "--foreground", "--socket", socket, "--store", store, "--locks", locks};
  std::vector<char*> argv;
  // The pointers refer into args, which must not change until execv has used them.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    // A test that dies takes its service with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal is not sent if the parent ended before prctl; a changed parent id reveals
    // that.
    if (::getppid() != parent) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(socket)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its id may be reused, so the destructor must not signal it.
      pid_ = -1;
      error_ = "objstored ended before it listened (status " + std::to_string(status) + ")";
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ is kept here, so the destructor still stops the silent child.
      error_ = "objstored did not listen at " + socket + " within 20 s";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
#else
  (void)socket, (void)store, (void)locks;
  error_ = "built without the registry service";
#endif
}

TestService::~TestService() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 1000 waits of 5 ms give the service about 5 seconds to end before SIGKILL.
  for (int waited = 0; waited < 1000; ++waited) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace objstore::test
