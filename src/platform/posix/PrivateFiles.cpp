// POSIX backend: the capture drop directory (mode 1733), private files in it (0600, made
// beside the directory's descriptor), the key only root may change.
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/ErrorCodes.h"
#include "platform/SecurityDescriptor.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixSupport.h"
#include "platform/posix/registry/RegistryBatch.h"

namespace objstore::platform {

namespace {

namespace protocol = posix::protocol;

constexpr mode_t kDropMode = 01733;

FileHandle toHandle(int fd) { return reinterpret_cast<FileHandle>(static_cast<intptr_t>(fd) + 1); }

// A drop directory: a directory (no link), root's or this user's (no one else may rename in
// a sticky directory but its owner), sticky, listable and readable by its owner alone.
int32_t checkOpened(int dir) {
  struct stat st {};
  if (::fstat(dir, &st) != 0) return posix::errorFromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return kErrorDirectory;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return kErrorAccessDenied;
  if ((st.st_mode & 07777) != kDropMode) return kErrorAccessDenied;
  return kErrorSuccess;
}

// O_PATH: a user who may not read the directory may still hold it to make a file in it.
int openDirectory(const std::string& path) {
  return ::open(nativePath(path).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A link or a file at the directory's name is no drop directory (not a missing one).
int32_t openFailure(int err) { return err == ELOOP || err == ENOTDIR ? kErrorDirectory : posix::errorFromErrno(err); }

}  // namespace

bool isAdministrator() { return ::geteuid() == 0; }

int32_t checkDropDirectory(const std::string& path) {
  const int dir = openDirectory(path);
  if (dir < 0) return openFailure(errno);
  const int32_t code = checkOpened(dir);
  ::close(dir);
  return code;
}

int32_t makeDropDirectory(const std::string& path) {
  if (!isAdministrator()) return kErrorAccessDenied;
  const std::string native = nativePath(path);
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return posix::errorFromErrno(errno);
  const int dir = openDirectory(path);
  if (dir < 0) return posix::errorFromErrno(errno);
  struct stat st {};
  int32_t code = kErrorSuccess;
  if (::fstat(dir, &st) != 0) code = posix::errorFromErrno(errno);
  else if (!S_ISDIR(st.st_mode)) code = kErrorDirectory;
  // Through /proc, on the descriptor: the name may not be swapped between the check and the change.
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  if (code == kErrorSuccess && ::chown(self.c_str(), 0, 0) != 0) code = posix::errorFromErrno(errno);
  if (code == kErrorSuccess && ::chmod(self.c_str(), kDropMode) != 0) code = posix::errorFromErrno(errno);
  ::close(dir);
  return code;
}

FileHandle createPrivateFile(const std::string& directory, const std::string& name) {
  const int dir = openDirectory(directory);
  if (dir < 0) {
    setLastError(openFailure(errno));
    return nullptr;
  }
  const int32_t code = checkOpened(dir);
  if (code != kErrorSuccess) {
    ::close(dir);
    setLastError(code);
    return nullptr;
  }
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
  const int err = errno;
  ::close(dir);
  if (fd < 0) {
    setLastError(err == EEXIST ? kErrorFileExists : posix::errorFromErrno(err));
    return nullptr;
  }
  ::fchmod(fd, 0600);
  return toHandle(fd);
}

bool appendToPrivateFile(FileHandle file, const char* data, uint32_t size) {
  if (!file) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(file) - 1);
  for (uint32_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      posix::setLastErrorFromErrno();
      return false;
    }
    done += static_cast<uint32_t>(n);
  }
  return true;
}

uint64_t largestFileSize() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

int32_t regCreateAdministratorsKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key) {
  if (!isAdministrator()) return kErrorAccessDenied;
  if (parent != localMachineKey() || key == nullptr) return kErrorInvalidParameter;
  // A descriptor that grants Everyone nothing: the key does not take its parent's rights.
  alignas(8) uint8_t descriptor[kSecurityDescriptorSize] = {};
  if (!initializeSecurityDescriptor(descriptor)) return lastError();
  const SecurityAttributes attributes{sizeof(SecurityAttributes), descriptor, 0};
  // A key of that name another user made (under a parent every user may write) stays that
  // user's to change, and so do the keys it made below: the whole tree goes, and root makes
  // the key anew. The user may make it again between the two: then it is not root's, and
  // it goes again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    RegistryHandle existing = nullptr;
    if (regOpenKey(parent, path, kKeyRead, &existing) == kErrorSuccess) {
      regCloseKey(existing);
      protocol::BatchOperation remove;
      remove.kind = protocol::BatchKind::DeleteTree;
      remove.path = path;
      const int32_t code = posix::applyRegistryBatch({remove}, nullptr);
      if (code != kErrorSuccess) return code;
    }
    int32_t code = regCreateKey(parent, path, access, &attributes, key);
    if (code != kErrorSuccess) return code;
    bool others = true;
    code = regKeyWritableByOthers(*key, &others);
    if (code == kErrorSuccess && !others) return kErrorSuccess;
    regCloseKey(*key);
    *key = nullptr;
    if (code != kErrorSuccess) return code;
  }
  return kErrorAccessDenied;
}

}  // namespace objstore::platform
