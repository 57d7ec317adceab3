// Lock files made below a directory descriptor, put in place with their mode, never through a link.
#include "LockFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/PosixSupport.h"

namespace objstore::objstored {

using namespace objstore::platform;

bool validLockFileName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

LockFiles::~LockFiles() {
  if (dir_ >= 0) ::close(dir_);
}

bool LockFiles::open(const std::string& directory, std::string* why) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = directory + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    *why = directory + ": not this user's or root's alone (owner and mode)";
    ::close(fd);
    return false;
  }
  dir_ = fd;
  return true;
}

int32_t LockFiles::create(const std::string& fileName) const {
  if (!validLockFileName(fileName)) return kErrorInvalidParameter;
  if (dir_ < 0) return kErrorPathNotFound;
  struct stat ds {};
  if (::fstat(dir_, &ds) != 0) return kErrorAccessDenied;
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Only a lock file's name is ever replaced: no client may have the service put a file in
  // place of anything else there.
  const bool lockName = fileName.rfind(platform::posix::kLockFilePrefix, 0) == 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::openat(dir_, fileName.c_str(), kFlags);
    const bool missing = fd < 0 && errno == ENOENT;
    if (fd >= 0) {
      struct stat st {};
      const bool sound = ::fstat(fd, &st) == 0 && platform::posix::lockFileIsSound(st, ds.st_uid, true);
      ::close(fd);
      if (sound) return kErrorSuccess;
    }
    if (!missing && !lockName) return kErrorAccessDenied;
    // Put in place with its mode already set: a host opening the name meanwhile never sees
    // the service's umask on it. Anything else at the name (a link, a FIFO, a directory, a
    // file of another owner, mode or link count) is replaced whole, never left to refuse
    // every host's logging.
    const int err = missing ? platform::posix::createFileWithMode(dir_, fileName, 0666)
                            : platform::posix::replaceLockFile(dir_, fileName, 0666);
    if (err != 0) return err == ENOSPC ? kErrorWriteFault : kErrorAccessDenied;
  }
  return kErrorAccessDenied;  // replaced, and spoilt again, time after time
}

}  // namespace objstore::objstored
