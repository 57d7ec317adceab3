// POSIX: the empty log takes the old one's place by rename after the old content got its
// rotated name as a second link; the reasons look at the lock directory and the service.
#include "platform/LogFileAccess.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/posix/PosixSupport.h"
#include "platform/posix/registry/RegistryBatch.h"
#include "platform/posix/registry/RegistryService.h"

namespace objstore::platform {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

EmptyLog::~EmptyLog() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

FileResult EmptyLog::prepare(const std::string& path, const SecurityAttributes*, std::string& why) {
  path_ = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    why = err == ENOENT ? "there is no log file " + path : "cannot look at " + path + ": " + errnoText(err);
    return err == ENOENT ? FileResult::Missing : FileResult::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + " is not a regular file: left as it is";
    return FileResult::Failed;
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int n = 0; n < 100; ++n) {
    const std::string candidate =
        dir + "." + name + ".new-" + std::to_string(::getpid()) + (n ? "-" + std::to_string(n) : std::string());
    // Nobody else ever has it open, and no name another user made is taken over.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      const int err = errno;
      why = "cannot make a new log beside " + path + ": " + errnoText(err);
      // The new log is made in the log's directory, which only its owner may write.
      if (err == EACCES || err == EPERM)
        why += ": rotate and clear make the new log in " +
               (slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash)) +
               ", which this user may not write: run this as root (or as the directory's owner)";
      return FileResult::Failed;
    }
    temporary_ = candidate;
    // The owner first: a change of owner may clear mode bits, the mode then is exact.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      why = "cannot give the new log the owner of " + path + " (uid " + std::to_string(st.st_uid) + ", gid " +
            std::to_string(st.st_gid) + "): " + errnoText(errno) + "; run this as root";
      ::close(fd);
      return FileResult::Failed;
    }
    if (::fchmod(fd, st.st_mode & 0777) != 0) {
      why = "cannot give the new log the mode " + octal(st.st_mode & 0777) + " of " + path + ": " + errnoText(errno);
      ::close(fd);
      return FileResult::Failed;
    }
    ::close(fd);
    return FileResult::Done;
  }
  why = "cannot make a new log beside " + path + ": every name tried is taken";
  return FileResult::Failed;
}

bool EmptyLog::putInPlace(const std::string& keepAs, std::string& why) {
  bool linked = false, moved = false;
  if (!keepAs.empty()) {
    linked = ::link(path_.c_str(), keepAs.c_str()) == 0;
    // Where no second name can be made (a file system without links), the old log is
    // renamed: its name is free for a moment, which no writer sees, they wait for the
    // mutex that the caller holds.
    if (!linked) {
      if (::rename(path_.c_str(), keepAs.c_str()) != 0) {
        why = "cannot rename " + path_ + " to " + keepAs + ": " + errnoText(errno);
        return false;
      }
      moved = true;
    }
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    // Everything as it was before, but the generations already shifted.
    if (linked) ::unlink(keepAs.c_str());
    if (moved) ::rename(keepAs.c_str(), path_.c_str());
    why = "cannot put the new log in the place of " + path_ + ": " + errnoText(err);
    return false;
  }
  temporary_.clear();
  return true;
}

// The service not running or not answering, what that stops (consequence) and what to do;
// empty for any other code.
std::string serviceTrouble(int32_t code, const std::string& consequence) {
  const std::string socket = posix::registrySocketPath();
  if (code == kErrorServiceNotActive)
    return "the registry service is not running (nothing listens at " + socket + ")" + consequence +
           ": start it: systemctl start objstored.socket (without systemd: objstored(8) says how), or use "
           "a private set-up of your own: eval \"$(objstore-log setup DIR)\"";
  if (code == kErrorTimeout)
    return "the registry service at " + socket + " does not answer" + consequence +
           ": restart it: systemctl restart objstored.service";
  return std::string();
}

std::string mutexFailureReason(const std::string& mutexName, int32_t code, const std::string& codeText) {
  const std::string dir = posix::sharedMemoryDirectory();
  const std::string service = serviceTrouble(code, ", and only it makes the lock file of the log's mutex in " + dir);
  if (!service.empty()) return service;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return "the lock directory " + dir + " is missing: the package makes it (dpkg-reconfigure objstore), "
             "a set-up of your own with mkdir -m 0755 " + dir;
    return "the lock directory " + dir + " cannot be looked at: " + errnoText(errno);
  }
  if (!S_ISDIR(st.st_mode))
    return "the lock directory " + dir + " is no directory: remove it and make it again (dpkg-reconfigure objstore)";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "the lock directory " + dir + " is refused: others than its owner may write it (mode " + octal(st.st_mode) +
           "): chmod 0755 " + dir;
  if (!posix::isTrustedOwner(st.st_uid))
    return "the lock directory " + dir + " is refused: its owner (uid " + std::to_string(st.st_uid) +
           ") is not root, the registry service's user or this user: dpkg-reconfigure objstore makes it anew";
  if (::access(dir.c_str(), X_OK) != 0)
    return "this user may not open the lock directory " + dir + " (mode " + octal(st.st_mode) + "): chmod 0755 " + dir;
  return "the lock file of the log's mutex " + mutexName + " in " + dir + " is refused: " + codeText +
         " (" + std::to_string(code) + "); remove it, and the registry service makes it again";
}

bool mayCreateFileIn(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

std::string logFileAdvice(const std::string& path, LogFileTrouble trouble) {
  switch (trouble) {
    case LogFileTrouble::Missing:
      return "as root, make it for every user as the package does: install -m 0666 /dev/null " + path;
    case LogFileTrouble::NotWritable:
      return "as root, let every user write it as the package does: chmod 0666 " + path;
    case LogFileTrouble::NotAFile: break;
  }
  return "as root, put a log for every user in its place as the package does: rm -r " + path +
         " && install -m 0666 /dev/null " + path;
}

std::string registryFailureReason(int32_t code) {
  if (posix::usesDirectStore()) return std::string();
  return serviceTrouble(code, ": no process reads the switches, so none logs");
}

}  // namespace objstore::platform
