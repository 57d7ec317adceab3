// Lock files made below a directory descriptor, put in place with their mode, never through a link.
#include "LockFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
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
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // Put in place with its mode already set: a host opening the name meanwhile never sees
  // the service's umask on it (it would refuse the file and log nothing).
  const int err = platform::posix::createFileWithMode(dir_, fileName, 0666);
  if (err != 0) return err == ENOSPC ? kErrorWriteFault : kErrorAccessDenied;
  // Made now, or there already: fine when it is one of ours as we make them.
  int fd = ::openat(dir_, fileName.c_str(), O_RDONLY | kFlags);
  if (fd < 0) return kErrorAccessDenied;  // a link, or gone again
  struct stat st {};
  int32_t code = kErrorAccessDenied;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
      st.st_size <= 1) {
    code = (st.st_mode & 07777) == 0666 || ::fchmod(fd, 0666) == 0 ? kErrorSuccess : kErrorAccessDenied;
  }
  ::close(fd);
  return code;
}

}  // namespace objstore::objstored
