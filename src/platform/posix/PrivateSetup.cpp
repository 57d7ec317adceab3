// POSIX: DIR (the all-users directory, 0755), DIR/registry (0700, the private store made on
// its first write), DIR/locks (0755) and the log (0644), each this user's alone: nothing of
// it is opened that another account could have planted or could write.
#include "platform/PrivateSetup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace objstore::platform {

namespace {

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

const char kOwnDirectory[] = "give a directory of your own, e.g. /tmp/objstore-$(id -un)";

// A directory of this user's, writable by no one else: made with mode when missing.
bool ownDirectory(const std::string& path, mode_t mode, std::string& why) {
  if (::mkdir(path.c_str(), mode) == 0) {
    if (::chmod(path.c_str(), mode) == 0) return true;  // the umask may have narrowed it
  } else if (errno != EEXIST) {
    why = "cannot make " + path + ": " + std::strerror(errno) +
          (errno == EACCES ? std::string(": ") + kOwnDirectory : std::string());
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = path + " is there and is no directory: " + kOwnDirectory;
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    why = path + " is another user's (uid " + std::to_string(st.st_uid) + "): " + kOwnDirectory;
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    why = path + " may be written by others than you (mode " + octal(st.st_mode) + "): chmod go-w " + path +
          ", or " + kOwnDirectory;
    return false;
  }
  return true;
}

}  // namespace

bool makePrivateSetup(const std::string& dir, const std::string& logName, PrivateSetup& setup, std::string& why) {
  std::error_code ec;
  const std::string root = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (ec || root.empty()) {
    why = "cannot tell where " + dir + " is: " + ec.message();
    return false;
  }
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string registry = base + "/registry";
  const std::string locks = base + "/locks";
  const std::string log = base + "/" + logName;
  if (!ownDirectory(base, 0755, why) || !ownDirectory(registry, 0700, why) || !ownDirectory(locks, 0755, why))
    return false;
  // The log exists before a host needs it, this user's: the module would make a missing one
  // for every user.
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    why = fd < 0 ? "cannot make the log " + log + ": " + std::strerror(errno)
                 : log + " is there and is no log file of yours: remove it, or " + kOwnDirectory;
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  setup.directory = base;
  setup.logFile = log;
  setup.environment = {{"ALLUSERSPROFILE", base},
                       {"OBJSTORE_REGISTRY", registry + "/objstore.db"},
                       {"OBJSTORE_SHM_DIR", locks}};
  return true;
}

}  // namespace objstore::platform
