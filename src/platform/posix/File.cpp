// POSIX backend: shared append-only files.
#include "platform/File.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/SecurityDescriptor.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixSupport.h"

namespace objstore::platform {

namespace {
FileHandle toHandle(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }
int toFd(FileHandle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }
}  // namespace

FileHandle openSharedFile(const std::string& path, bool readOnly, FileDisposition disposition,
                          const SecurityAttributes* attributes) {
  const std::string native = nativePath(path);
  const int flags = (readOnly ? O_RDONLY : (O_RDWR | O_APPEND));
  int fd;
  if (disposition == FileDisposition::OpenAlways) {
    const bool everyone = attributes && grantsEveryone(attributes->securityDescriptor);
    fd = posix::openOrCreateShared(native, flags, everyone ? 0666 : 0644, nullptr);
  } else {
    fd = posix::openRegularFile(native, flags);
    if (fd < 0 && errno == EISDIR) errno = EACCES;  // as CreateFileA answers for a directory
  }
  if (fd < 0) {
    posix::setLastErrorFromErrno();
    return nullptr;
  }
  return toHandle(fd);
}

bool appendToFile(FileHandle file, const char* data, uint32_t size) {
  if (!file) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  const int fd = toFd(file);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    posix::setLastErrorFromErrno();
    return false;
  }
  if (!posix::withinFileSizeLimit(static_cast<uint64_t>(st.st_size) + size)) {
    setLastError(kErrorFileTooLarge);
    return false;
  }
  // Another process may append between the check and the write: SIGXFSZ is held back for
  // this thread while it writes, and the one this write raised is taken, not delivered.
  sigset_t xfsz, previous;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  const bool masked = pthread_sigmask(SIG_BLOCK, &xfsz, &previous) == 0 && !sigismember(&previous, SIGXFSZ);
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (masked) {
    if (n < 0 && err == EFBIG) {
      const timespec now{0, 0};
      while (sigtimedwait(&xfsz, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  if (n < 0) {
    if (err == EFBIG) {
      setLastError(kErrorFileTooLarge);
    } else {
      errno = err;
      posix::setLastErrorFromErrno();
    }
    return false;
  }
  return true;
}

void closeFile(FileHandle file) {
  if (file) ::close(toFd(file));
}

bool deleteFile(const std::string& path) {
  const std::string native = nativePath(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    setLastError(kErrorAccessDenied);  // as DeleteFileA answers for a directory
    return false;
  }
  if (::unlink(native.c_str()) != 0) {
    posix::setLastErrorFromErrno();
    return false;
  }
  return true;
}

bool readRegularFile(const std::string& path, std::string& content) {
  // Links are followed: this is a file of the installation, not a shared one.
  const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    posix::setLastErrorFromErrno();
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    setLastError(kErrorAccessDenied);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxRegularFileSize) {
    ::close(fd);
    setLastError(kErrorFileTooLarge);
    return false;
  }
  // The size may change while the file is read: never more than one byte past the bound.
  std::string text;
  char buffer[65536];
  for (;;) {
    const size_t room = static_cast<size_t>(kMaxRegularFileSize) + 1 - text.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      posix::setLastErrorFromErrno();
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxRegularFileSize) {
      ::close(fd);
      setLastError(kErrorFileTooLarge);
      return false;
    }
  }
  ::close(fd);
  content.swap(text);
  return true;
}

}  // namespace objstore::platform
