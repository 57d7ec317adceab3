// POSIX backend: a named mutex is a robust, recursive, process-shared pthread mutex kept
// in a shared-memory object named after the mutex.
//
// The object is fully initialised under a private name and then linked into place, so an
// opener never sees a half-made mutex and a creator that dies early leaves nothing behind;
// two creators racing for one name end with one object (the loser of link() opens it).
#include "platform/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/ProcessInfo.h"
#include "platform/SecurityDescriptor.h"
#include "platform/SystemError.h"
#include "platform/posix/PosixSupport.h"

namespace objstore::platform {

namespace {

constexpr uint32_t kMagic = 0x4f424d58;  // "OBMX"

struct SharedMutex {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t mutex;
};

struct MutexObject {
  SharedMutex* shared;
  bool mapped;
};

// Shared-memory names hold no '/', and we keep them to a portable character set: other
// bytes become "_XX" (hex), '_' itself included, so distinct names stay distinct.
std::string objectFileName(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "objstore-mutex.";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 200) {
    // Too long for one path component: keep a readable head and a hash of the whole name.
    uint64_t h = 1469598103934665603ull;
    for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out.resize(180);
    out += tail;
  }
  return out;
}

bool initMutex(pthread_mutex_t* m, bool shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            (!shared || pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0) &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

SharedMutex* mapObject(int fd) {
  void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SharedMutex*>(p);
}

// Opens the existing object at path; -1 with errno ENOENT when there is none.
SharedMutex* openExisting(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  SharedMutex* shared = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(sizeof(SharedMutex))) {
    shared = mapObject(fd);
    if (shared && (shared->magic != kMagic || shared->version != 1)) {
      ::munmap(shared, sizeof(SharedMutex));
      shared = nullptr;
    }
  }
  int err = shared ? 0 : (errno ? errno : EINVAL);
  ::close(fd);
  if (!shared) errno = (err == ENOENT) ? EINVAL : err;  // an object that is there but not ours
  return shared;
}

// Builds a new object under a private name and links it to path. Answers the mapping, or
// null with errno EEXIST when another process linked its object first.
SharedMutex* createNew(const std::string& path, unsigned mode) {
  char suffix[64];
  static std::atomic<unsigned> serial{0};
  std::snprintf(suffix, sizeof suffix, ".new.%u.%u.%u", currentProcessId(), currentThreadId(), serial++);
  std::string temp = path + suffix;
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  SharedMutex* shared = nullptr;
  int err = 0;
  if (::fchmod(fd, mode) != 0 || ::ftruncate(fd, sizeof(SharedMutex)) != 0 || !(shared = mapObject(fd))) {
    err = errno;
  } else {
    shared->version = 1;
    if (!initMutex(&shared->mutex, true)) {
      err = ENOMEM;
    } else {
      std::atomic_thread_fence(std::memory_order_release);
      shared->magic = kMagic;
      if (::link(temp.c_str(), path.c_str()) != 0) err = errno;
    }
  }
  ::close(fd);
  ::unlink(temp.c_str());
  if (err != 0) {
    if (shared) ::munmap(shared, sizeof(SharedMutex));
    errno = err;
    return nullptr;
  }
  return shared;
}

// One mapping per name for the whole process, never unmapped while the process runs. A
// thread that exits while it holds the mutex is recorded by the kernel's robust list
// through this mapping: unmapping it on close would keep the next waiter from learning that
// the owner died. The table itself goes with the module (a host may unload it).
SharedMutex* mappingFor(const std::string& path, unsigned mode) {
  static std::mutex guard;
  static std::map<std::string, SharedMutex*> table;
  std::map<std::string, SharedMutex*>* mappings = &table;
  std::lock_guard<std::mutex> lock(guard);
  auto it = mappings->find(path);
  if (it != mappings->end()) return it->second;
  SharedMutex* shared = nullptr;
  for (int attempt = 0; attempt < 16 && !shared; ++attempt) {
    errno = 0;
    shared = openExisting(path);
    if (shared || errno != ENOENT) {
      if (!shared && errno == 0) errno = EINVAL;
      break;
    }
    shared = createNew(path, mode);
    if (!shared && errno != EEXIST) break;
  }
  if (shared) (*mappings)[path] = shared;
  return shared;
}

}  // namespace

MutexHandle createMutex(const SecurityAttributes* attributes, bool initialOwner, const char* name) {
  auto* object = new (std::nothrow) MutexObject{nullptr, false};
  if (!object) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (name == nullptr || *name == '\0') {
    object->shared = new (std::nothrow) SharedMutex{};
    if (!object->shared || !initMutex(&object->shared->mutex, false)) {
      delete object->shared;
      delete object;
      setLastError(kErrorNotEnoughMemory);
      return nullptr;
    }
  } else {
    const bool everyone = attributes && grantsEveryone(attributes->securityDescriptor);
    const unsigned mode = everyone ? 0666 : 0600;
    object->shared = mappingFor(posix::sharedMemoryDirectory() + "/" + objectFileName(name), mode);
    if (!object->shared) {
      posix::setLastErrorFromErrno();
      delete object;
      return nullptr;
    }
    object->mapped = true;
  }
  if (initialOwner && waitForMutex(object, kInfinite) == WaitResult::Failed) {
    int32_t err = lastError();
    closeMutex(object);
    setLastError(err);
    return nullptr;
  }
  return object;
}

WaitResult waitForMutex(MutexHandle handle, uint32_t milliseconds) {
  auto* object = static_cast<MutexObject*>(handle);
  if (!object) {
    setLastError(kErrorInvalidHandle);
    return WaitResult::Failed;
  }
  pthread_mutex_t* m = &object->shared->mutex;
  int rc;
  if (milliseconds == kInfinite) {
    rc = pthread_mutex_lock(m);
  } else {
    rc = pthread_mutex_trylock(m);
    if (rc == EBUSY && milliseconds > 0) {
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += milliseconds / 1000;
      deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
      if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
      }
      rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
    }
  }
  switch (rc) {
    case 0: return WaitResult::Signalled;
    case EOWNERDEAD:
      // The previous owner died holding it: take it over and make it usable again.
      pthread_mutex_consistent(m);
      return WaitResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT: return WaitResult::TimedOut;
    default: setLastError(posix::errorFromErrno(rc)); return WaitResult::Failed;
  }
}

bool releaseMutex(MutexHandle handle) {
  auto* object = static_cast<MutexObject*>(handle);
  if (!object) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  int rc = pthread_mutex_unlock(&object->shared->mutex);
  if (rc == 0) return true;
  setLastError(rc == EPERM ? kErrorNotOwner : posix::errorFromErrno(rc));
  return false;
}

void closeMutex(MutexHandle handle) {
  auto* object = static_cast<MutexObject*>(handle);
  if (!object) return;
  if (!object->mapped) {
    pthread_mutex_destroy(&object->shared->mutex);
    delete object->shared;
  }
  delete object;
}

}  // namespace objstore::platform
