// POSIX tests of what a second, hostile local user can do: the attack runs in a forked
// child that has become another user (nobody, 65534), so the kernel checks its rights as
// it would for that user. Only root can become another user: elsewhere the tests that need
// it are skipped with a message that says why.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace objstore::test {

inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

inline bool canBecomeOtherUser() { return ::geteuid() == 0; }

// Runs attack as the other user and answers its result (0..125), or -1 when the child could
// not become that user, or did not end within the time (it is killed then).
inline int asOtherUser(const std::function<int()>& attack, int seconds = 20) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(126);
    ::_exit(attack() & 0x7F);
  }
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
      return WEXITSTATUS(status);
    }
    const timespec tick{0, 10 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace objstore::test
