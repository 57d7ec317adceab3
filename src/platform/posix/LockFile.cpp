// The lock files of named mutexes: checking one, replacing one, making the lock directory.
#include "platform/posix/LockFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/PosixSupport.h"

namespace objstore::platform::posix {

bool lockFileIsSound(const struct stat& st, uid_t directoryOwner, bool everyone) {
  const mode_t mode = st.st_mode & 07777;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !(mode == 0666 || (!everyone && mode == 0600))) return false;
  if (st.st_uid == 0 || st.st_uid == directoryOwner) return true;
  uid_t service = 0;
  return serviceUserId(service) && st.st_uid == service;
}

namespace {

constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Marks the file at name retired when a process of ours may hold it (a regular file of a
// trusted owner with one name: never one that is another file's second name), holding its
// lock while the name is moved when it can be had at once. The descriptor that keeps that
// lock (close it after the rename), or -1.
int retire(int dir, const char* name) {
  struct stat before {}, ds {};
  if (::fstatat(dir, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 ||
      ::fstat(dir, &ds) != 0)
    return -1;
  uid_t service = 0;
  if (before.st_uid != 0 && before.st_uid != ds.st_uid && !(serviceUserId(service) && before.st_uid == service))
    return -1;
  const int fd = ::openat(dir, name, O_RDWR | kNoSurprises);
  struct stat st {};
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || st.st_ino != before.st_ino || st.st_dev != before.st_dev || st.st_nlink != 1 ||
      !withinFileSizeLimit(kRetiredOffset + 1)) {
    ::close(fd);
    return -1;
  }
  // When someone holds it, the mark is set all the same: the holder is inside one record,
  // and every later taker of the old file learns that it is retired.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  (void)::fcntl(fd, F_OFD_SETLK, &fl);
  [[maybe_unused]] const ssize_t marked = ::pwrite(fd, &kLockRetired, 1, kRetiredOffset);
  return fd;
}

}  // namespace

int replaceLockFile(int dir, const std::string& name, unsigned mode) {
  char temporary[64];
  std::snprintf(temporary, sizeof temporary, ".objstore-lock-new.%ld.%ld", static_cast<long>(::getpid()),
                static_cast<long>(::gettid()));
  ::unlinkat(dir, temporary, 0);  // left by a thread of this id that died here
  const int fd = ::openat(dir, temporary, O_RDWR | O_CREAT | O_EXCL | kNoSurprises, mode);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  ::close(fd);
  const int old = err == 0 ? retire(dir, name.c_str()) : -1;
  if (err == 0 && ::renameat(dir, temporary, dir, name.c_str()) != 0) {
    err = errno;
    // A directory at the name: only an empty one goes, and the file takes its place.
    if ((err == EISDIR || err == ENOTEMPTY || err == EEXIST) && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0)
      err = ::renameat(dir, temporary, dir, name.c_str()) == 0 ? 0 : errno;
  }
  if (old >= 0) ::close(old);
  if (err != 0) ::unlinkat(dir, temporary, 0);
  return err;
}

int makeOwnLockDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = ENOENT;
    return -1;
  }
  const std::string parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::string leaf = path.substr(slash + 1);
  const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent < 0) return -1;
  struct stat ps {};
  if (::fstat(parent, &ps) != 0 || ps.st_uid != ::geteuid() || (ps.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(parent);
    errno = EACCES;
    return -1;
  }
  const bool made = ::mkdirat(parent, leaf.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    const int err = errno;
    ::close(parent);
    errno = err;
    return -1;
  }
  const int dir = ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int err = errno;
  ::close(parent);
  if (dir < 0) {
    errno = err;
    return -1;
  }
  // Made narrow and widened once it is known to be ours: the umask cannot narrow it, and
  // nobody sees it writable by anyone else.
  if (made && ::fchmod(dir, 0755) != 0) {
    const int e = errno;
    ::close(dir);
    errno = e;
    return -1;
  }
  return dir;
}

}  // namespace objstore::platform::posix
