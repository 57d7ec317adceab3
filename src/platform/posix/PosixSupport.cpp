// POSIX backend: errno mapping and the shared-file opening rule.
#include "platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"

namespace objstore::platform::posix {

// Maps errno to the module's error codes, finds the directory and the owners that shared files
// depend on, and opens or creates such files. Both opening functions add kSharedOpen to the
// caller's flags and pass the descriptor through keepRegular, so what they return is a regular
// file. They report failure as -1 with errno set, which setLastErrorFromErrno can turn into the
// thread's last error; createFileWithMode returns the errno value itself.
int32_t errorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case ELOOP: return kErrorAccessDenied;  // a symbolic link where none may be
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorInvalidName;
    case EBUSY: return kErrorBusy;
    case EISDIR: return kErrorAccessDenied;
    case ENXIO: return kErrorAccessDenied;  // a FIFO, device or socket where a file should be
    case ETIMEDOUT: return kErrorWaitTimeout;
    case EFBIG: return kErrorFileTooLarge;
    case ENOSPC: return kErrorWriteFault;
    case EIO: return kErrorWriteFault;
    default: return kErrorInternalError;
  }
}

int32_t setLastErrorFromErrno() {
  // Must run straight after the failing call: a library call in between may overwrite errno.
  int32_t code = errorFromErrno(errno);
  setLastError(code);
  return code;
}

std::string sharedMemoryDirectory() {
  const char* dir = std::getenv("OBJSTORE_SHM_DIR");
  return (dir && *dir) ? std::string(dir) : allUsersDirectory() + "/locks";
}

bool serviceUserId(uid_t& uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int rc = ::getpwnam_r("objstore", &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles until it holds 1 MiB, so a start at
    // 16384 bytes allows six more tries, and a seventh ERANGE makes the answer false.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || !found) return false;
    uid = found->pw_uid;
    return true;
  }
}

bool isTrustedOwner(uid_t uid) {
  // These owners are settled without a look in the user database.
  if (uid == 0 || uid == ::geteuid()) return true;
  uid_t service = 0;
  return serviceUserId(service) && uid == service;
}

bool withinFileSizeLimit(uint64_t end) {
  rlimit limit{};
  // A limit that cannot be read counts as none. end may equal the limit: with 1000 bytes allowed,
  // 1000 passes and 1001 does not.
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return end <= static_cast<uint64_t>(limit.rlim_cur);
}

namespace {

// fd when it is a regular file; otherwise closed, and -1 with errno set.
int keepRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = err;
    return -1;
  }
  return fd;
}

// O_NONBLOCK keeps open from waiting for a FIFO's other end. O_NOFOLLOW covers just the last part
// of the path, where a link gives ELOOP.
constexpr int kSharedOpen = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

int openRegularFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | kSharedOpen);
  return fd < 0 ? -1 : keepRegular(fd);
}

int createFileWithMode(int dir, const std::string& name, unsigned mode) {
  char temporary[64];
  std::snprintf(temporary, sizeof temporary, ".objstore-new.%ld.%ld", static_cast<long>(::getpid()),
                static_cast<long>(::gettid()));
  const int fd = ::openat(dir, temporary, O_RDWR | O_CREAT | O_EXCL | kSharedOpen, mode);
  if (fd < 0) return errno;
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  ::close(fd);
  // RENAME_NOREPLACE makes the test and the rename one step, so a file that another process put at
  // name is not replaced. That EEXIST leaves err at 0, and the temporary file is removed below.
  if (err == 0 && ::renameat2(dir, temporary, dir, name.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST) err = errno;
  ::unlinkat(dir, temporary, 0);  // gone already when the rename took it
  return err;
}

int openOrCreateShared(const std::string& path, int flags, unsigned mode, bool* created) {
  if (created) *created = false;
  // Another round is needed when the file appears between the two opens. If it has vanished again
  // each time, the eighth round ends in EBUSY.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), flags | kSharedOpen);
    if (fd < 0 && errno == ENOENT) {
      // O_EXCL proves that this call made the file; an existing file keeps its mode and leaves
      // created false.
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | kSharedOpen, mode);
      if (fd < 0 && errno == EEXIST) continue;  // another process created it first: open that one
      if (fd >= 0) {
        if (::fchmod(fd, mode) != 0) {
          int err = errno;
          ::close(fd);
          errno = err;
          return -1;
        }
        if (created) *created = true;
      }
    }
    if (fd < 0) return -1;
    return keepRegular(fd);
  }
  errno = EBUSY;
  return -1;
}

}  // namespace objstore::platform::posix
