// POSIX backend: child processes with posix_spawn.
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/PosixSupport.h"

// Runs a program with this process's environment and keeps its pid in handle_, where zero means no
// child. Waiting reaps the child and clears handle_, so a later wait answers -1 and a later kill
// signals nobody.
extern char** environ;

namespace objstore::platform {

std::string currentExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    // posix_spawn returns its error code instead of reporting it through errno, which the next
    // call reads.
    errno = rc;
    posix::setLastErrorFromErrno();
    return false;
  }
  handle_ = pid;
  return true;
}

int ChildProcess::wait() {
  if (!handle_) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(handle_), &status, 0);
  } while (r < 0 && errno == EINTR);
  handle_ = 0;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal answers above 128: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ChildProcess::kill() {
  if (handle_) ::kill(static_cast<pid_t>(handle_), SIGKILL);
}

}  // namespace objstore::platform
