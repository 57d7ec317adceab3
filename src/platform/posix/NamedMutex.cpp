// POSIX backend: a named mutex is a kernel lock (an open-file-description write lock on its
// first byte) on a lock file named after the mutex, in the lock directory
// (sharedMemoryDirectory()). No memory is shared between processes: the kernel keeps the
// lock, so no other user can corrupt it or crash its holders by changing the file, and it
// goes with a process that dies holding it.
//
// Only trusted users add names to the lock directory: it must be writable by its owner
// alone, and that owner root, the registry service's user or this process's user. A
// private set-up's process makes a missing lock directory in an all-users directory of its
// own. What is opened must be a lock file as its maker leaves them (platform/posix/LockFile.h:
// a regular file with one name, the mode it is made with, a trusted owner); its size is not
// looked at, only its first byte is the mark. Anything else at the name is replaced by
// whoever may write the directory: this process in a directory of its own, else the
// registry service on request. Where neither can, the create fails (the logger's answer is
// logging off), never hangs.
//
// Within a process one entry per name holds the file's descriptor (one open file
// description: the kernel lock is the process's), a robust process-private mutex that the
// process's threads take first, the owning thread and its recursion depth. The entry goes
// when the last handle to it is closed, and the rest with the module. A forked child keeps
// the entries but none of their state: it opens each lock file again (a description of its
// own, which neither shares its parent's lock nor is blocked by it) when it first waits.
//
// Abandonment: the holder keeps a one-byte mark in the file while it holds the lock. A
// waiter that gets the lock and finds the mark set knows the last owner died holding it.
// A thread of this process that ended holding it is found by the robust local mutex.
//
// What another local user can still do, as with the platform's named mutexes: open an
// Everyone mutex and hold the lock (our waiters wait, and a timed wait runs out), or set the
// mark (the next owner answers Abandoned, which counts as acquired).
#include "platform/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/ProcessInfo.h"
#include "platform/SecurityDescriptor.h"
#include "platform/SystemError.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/PosixSupport.h"
#include "platform/posix/registry/RegistryService.h"

namespace objstore::platform {

namespace {

struct Entry {
  std::string path;  // empty: an unnamed, process-local mutex
  std::string directory, fileName;
  bool everyone = false;
  int fd = -1;  // -1 in a named entry: to be opened (again) by the next wait
  int handles = 0;
  // Its own allocation: a forked child may have to leave a locked one behind (below).
  pthread_mutex_t* local = nullptr;
  bool kernelHeld = false;
  // Under a file-size limit of 0 any write raises SIGXFSZ: the mark is then not kept.
  // Read once, when the name is opened.
  bool markWritable = true;
  std::atomic<uint32_t> owner{0};  // written only by the thread that holds local
  uint32_t depth = 0;
  long nextNameCheck = 0;  // monotonic ms: when a holder next looks whether the name still leads here
};

struct MutexObject {
  Entry* entry;
};

// Lock-file names hold no '/', and we keep them to a portable character set: other bytes
// become "_XX" (hex), '_' itself included, so distinct names stay distinct.
std::string lockFileName(const char* name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = posix::kLockFilePrefix;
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

pthread_mutex_t* newLocal() {
  auto* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return nullptr;
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  if (ok) {
    ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK) == 0 &&
         pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 && pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
  }
  if (!ok) {
    delete m;
    return nullptr;
  }
  return m;
}

Entry* newEntry() {
  auto* e = new (std::nothrow) Entry;
  if (!e) return nullptr;
  e->local = newLocal();
  if (!e->local) {
    delete e;
    return nullptr;
  }
  return e;
}

void freeEntry(Entry* e) {
  if (e->fd >= 0) ::close(e->fd);  // gives back a kernel lock still held
  pthread_mutex_destroy(e->local);
  delete e->local;
  delete e;
}

void forgetStateInChild();

// The named entries of this process. Goes with the module (a host may unload it); a handle
// still open then is the host's leak, but its descriptor is not kept.
struct Table {
  std::mutex guard;
  std::map<std::string, Entry*> entries;
  Table() {
    // The guard is held across fork, so that the child finds the table whole.
    pthread_atfork([] { Table::table().guard.lock(); }, [] { Table::table().guard.unlock(); }, [] {
      forgetStateInChild();
      Table::table().guard.unlock();
    });
  }
  ~Table() {
    // An entry still held here belongs to a thread that is inside it at exit: its locked
    // mutex is never destroyed under it (only its kernel lock goes with the descriptor).
    for (auto& named : entries) {
      Entry* e = named.second;
      if (e->owner.load(std::memory_order_relaxed) != 0) {
        if (e->fd >= 0) ::close(e->fd);
        e->fd = -1;
      } else {
        freeEntry(e);
      }
    }
  }
  static Table& table();
};

Table& Table::table() {
  static Table t;
  return t;
}

Table& table() { return Table::table(); }

// In the child, on the only thread there is: what the parent's threads held is not the
// child's. The inherited descriptor shares the parent's open file description (and so its
// lock): the child lets go of it and opens the file anew when it first waits.
void forgetStateInChild() {
  for (auto& named : table().entries) {
    Entry* e = named.second;
    if (e->fd >= 0) ::close(e->fd);
    e->fd = -1;
    e->kernelHeld = false;
    e->owner.store(0, std::memory_order_relaxed);
    e->depth = 0;
    // Locked by a thread of the parent (the one that forked included: its id is not this
    // thread's), it can never be unlocked here, and it may sit on this thread's robust
    // list: it is left as it is, unused, and the entry gets a new one.
    if (pthread_mutex_trylock(e->local) == 0) {
      pthread_mutex_unlock(e->local);
    } else if (pthread_mutex_t* fresh = newLocal()) {
      e->local = fresh;
    }
  }
}

int openLockDirectory(const std::string& directory) {
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0 || errno != ENOENT) return dir;
  // A private set-up (a store of its own) has nobody else to make it.
  const char* store = std::getenv("OBJSTORE_REGISTRY");
  if (!store || !*store) {
    errno = ENOENT;
    return -1;
  }
  return posix::makeOwnLockDirectory(directory);
}

// Opens the lock file fileName in the lock directory (see the top of this file). The
// descriptor, or -1 with error set to the platform's code.
int openLockFile(const std::string& directory, const std::string& fileName, bool everyone, int32_t& error) {
  const int dir = openLockDirectory(directory);
  if (dir < 0) {
    error = posix::errorFromErrno(errno);
    return -1;
  }
  struct stat ds {};
  if (::fstat(dir, &ds) != 0 || (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !posix::isTrustedOwner(ds.st_uid)) {
    ::close(dir);
    error = kErrorAccessDenied;
    return -1;
  }
  const bool ownDirectory = ds.st_uid == ::geteuid();
  const mode_t mode = everyone ? 0666 : 0600;
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  error = kErrorSuccess;
  for (int attempt = 0; attempt < 4 && fd < 0 && error == kErrorSuccess; ++attempt) {
    fd = ::openat(dir, fileName.c_str(), kFlags);
    const bool missing = fd < 0 && errno == ENOENT;
    if (fd >= 0) {
      struct stat fs {};
      if (::fstat(fd, &fs) == 0 && posix::lockFileIsSound(fs, ds.st_uid, everyone)) break;
      ::close(fd);
      fd = -1;
    }
    // Missing, or something else than a lock file at the name (a link, a directory, a file
    // of the wrong kind, owner, mode or link count): made anew by whoever may.
    if (ownDirectory) {
      const int err = missing ? posix::createFileWithMode(dir, fileName, mode) : posix::replaceLockFile(dir, fileName, mode);
      if (err != 0) error = posix::errorFromErrno(err);
    } else if (!everyone) {
      error = kErrorAccessDenied;  // the service makes lock files for everyone only
    } else {
      error = posix::requestLockFile(fileName);
    }
  }
  ::close(dir);
  if (fd < 0) {
    if (error == kErrorSuccess) error = kErrorBusy;  // made and gone again, time after time
    return -1;
  }
  return fd;
}

// Opens the entry's lock file again (after a fork, or when the name was given to another
// file); the caller holds the entry's local mutex. 0 or the platform's code.
int32_t reopen(Entry* e) {
  if (e->fd >= 0) ::close(e->fd);
  int32_t error = kErrorSuccess;
  e->fd = openLockFile(e->directory, e->fileName, e->everyone, error);
  return e->fd >= 0 ? kErrorSuccess : error;
}

// Whether the entry's file is no longer the one at its name (it was replaced).
bool replacedUnderUs(const Entry* e) {
  struct stat mine {}, named {};
  if (::fstat(e->fd, &mine) != 0) return true;
  return ::lstat(e->path.c_str(), &named) != 0 || named.st_ino != mine.st_ino || named.st_dev != mine.st_dev;
}

Entry* openNamed(const std::string& directory, const std::string& fileName, bool everyone) {
  const std::string path = directory + "/" + fileName;
  Table& t = table();
  {
    std::lock_guard<std::mutex> lock(t.guard);
    auto it = t.entries.find(path);
    if (it != t.entries.end()) {
      ++it->second->handles;
      return it->second;
    }
  }
  Entry* e = newEntry();
  if (!e) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  // Opened outside the table's guard: it may ask the registry service, and a fork in
  // another thread meanwhile must not wait for that.
  int32_t error = kErrorSuccess;
  e->fd = openLockFile(directory, fileName, everyone, error);
  if (e->fd < 0) {
    freeEntry(e);
    setLastError(error);
    return nullptr;
  }
  e->markWritable = posix::withinFileSizeLimit(1);
  e->handles = 1;
  e->everyone = everyone;
  std::lock_guard<std::mutex> lock(t.guard);
  auto it = t.entries.find(path);
  if (it != t.entries.end()) {  // opened by another thread meanwhile: that one is the entry
    freeEntry(e);
    ++it->second->handles;
    return it->second;
  }
  try {
    e->path = path;
    e->directory = directory;
    e->fileName = fileName;
    t.entries[path] = e;
  } catch (...) {
    freeEntry(e);
    throw;
  }
  return e;
}

timespec deadlineAfter(uint32_t milliseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// The coarse clock: a look at the name once a second needs no finer one, and it costs less.
long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

constexpr long kNameCheckEvery = 1000;

long millisecondsUntil(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_nsec - now.tv_nsec) / 1000000L;
}

int setLock(int fd, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

// 0, ETIMEDOUT, or the failure. The kernel's lock has no timed wait: a timed wait tries
// again in short sleeps until its deadline. The sleeps stay short (at most 1 ms): a process
// whose threads take the lock in turn leaves it free only for moments between them, and a
// waiter of another process must try often enough to meet one within the bound.
int kernelLock(int fd, uint32_t milliseconds, const timespec& deadline) {
  if (milliseconds == kInfinite) return setLock(fd, F_WRLCK, true);
  long pauseUs = 50;
  for (;;) {
    int rc = setLock(fd, F_WRLCK, false);
    if (rc != EAGAIN && rc != EACCES) return rc;
    const long left = millisecondsUntil(deadline);
    if (left <= 0) return ETIMEDOUT;
    const long sleepUs = pauseUs < left * 1000 ? pauseUs : left * 1000;
    timespec ts{sleepUs / 1000000, (sleepUs % 1000000) * 1000L};
    nanosleep(&ts, nullptr);
    if (pauseUs < 1000) pauseUs *= 2;
  }
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OBJSTORE_UNDER_TSAN 1
#endif
#endif

int localLock(pthread_mutex_t* m, uint32_t milliseconds, const timespec& deadline) {
  if (milliseconds == kInfinite) return pthread_mutex_lock(m);
  int rc = pthread_mutex_trylock(m);
  if (rc == EBUSY && milliseconds > 0) {
#ifdef OBJSTORE_UNDER_TSAN
    // ThreadSanitizer's runtime here does not know pthread_mutex_clocklock, so it would take
    // every lock taken that way for none: the same wait on the real-time clock instead.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const long left = millisecondsUntil(deadline);
    until.tv_sec += left / 1000;
    until.tv_nsec += (left % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(m, &until);
#else
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
  }
  return rc;
}

}  // namespace

MutexHandle createMutex(const SecurityAttributes* attributes, bool initialOwner, const char* name) {
  auto* object = new (std::nothrow) MutexObject{nullptr};
  if (!object) {
    setLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (name == nullptr || *name == '\0') {
    object->entry = newEntry();
    if (object->entry) object->entry->handles = 1;
    else setLastError(kErrorNotEnoughMemory);
  } else {
    const bool everyone = attributes && grantsEveryone(attributes->securityDescriptor);
    try {
      object->entry = openNamed(posix::sharedMemoryDirectory(), lockFileName(name), everyone);
    } catch (const std::bad_alloc&) {
      setLastError(kErrorNotEnoughMemory);  // answered, as the platform's call does
    }
  }
  if (!object->entry) {
    delete object;
    return nullptr;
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
  Entry* e = object->entry;
  const uint32_t self = currentThreadId();
  if (e->owner.load(std::memory_order_relaxed) == self) {  // only this thread writes its own id
    ++e->depth;
    return WaitResult::Signalled;
  }
  const timespec deadline = milliseconds == kInfinite ? timespec{} : deadlineAfter(milliseconds);
  bool abandoned = false;
  int rc = localLock(e->local, milliseconds, deadline);
  if (rc == EOWNERDEAD) {
    // A thread of this process ended holding it; the kernel lock is still the process's.
    pthread_mutex_consistent(e->local);
    abandoned = true;
    rc = 0;
  }
  if (rc == EBUSY || rc == ETIMEDOUT) return WaitResult::TimedOut;
  if (rc != 0) {
    setLastError(posix::errorFromErrno(rc));
    return WaitResult::Failed;
  }
  if (!e->path.empty() && !e->kernelHeld) {
    for (int reopened = 0;; ++reopened) {
      if (e->fd < 0) rc = reopen(e);
      if (rc != 0) {
        pthread_mutex_unlock(e->local);
        setLastError(rc);
        return WaitResult::Failed;
      }
      rc = kernelLock(e->fd, milliseconds, deadline);
      if (rc != 0) {
        pthread_mutex_unlock(e->local);
        if (rc == ETIMEDOUT) return WaitResult::TimedOut;
        setLastError(posix::errorFromErrno(rc));
        return WaitResult::Failed;
      }
      char marks[2] = {posix::kLockFree, 0};
      const ssize_t n = ::pread(e->fd, marks, sizeof marks, 0);
      // A file replaced while we had it open (a second name made for it, say) is marked
      // retired when that can be done safely; else a holder finds out within a second.
      const long now = monotonicMilliseconds();
      const bool retired = n == 2 && marks[posix::kRetiredOffset] == posix::kLockRetired;
      if ((retired || now >= e->nextNameCheck) && reopened < 4) {
        e->nextNameCheck = now + kNameCheckEvery;
        if (replacedUnderUs(e)) {
          // Its name leads to another file now: that one is the mutex.
          setLock(e->fd, F_UNLCK, false);
          ::close(e->fd);
          e->fd = -1;
          continue;
        }
      }
      e->kernelHeld = true;
      if (n >= 1 && marks[0] == posix::kLockHeld) abandoned = true;
      else if (e->markWritable) {
        [[maybe_unused]] const ssize_t marked = ::pwrite(e->fd, &posix::kLockHeld, 1, 0);  // unwritten, it only hides a death
      }
      break;
    }
  }
  e->owner.store(self, std::memory_order_relaxed);
  e->depth = 1;
  return abandoned ? WaitResult::Abandoned : WaitResult::Signalled;
}

bool releaseMutex(MutexHandle handle) {
  auto* object = static_cast<MutexObject*>(handle);
  if (!object) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  Entry* e = object->entry;
  if (e->owner.load(std::memory_order_relaxed) != currentThreadId()) {
    setLastError(kErrorNotOwner);
    return false;
  }
  if (--e->depth > 0) return true;
  e->owner.store(0, std::memory_order_relaxed);
  if (e->kernelHeld) {
    if (e->markWritable) {
      [[maybe_unused]] const ssize_t marked = ::pwrite(e->fd, &posix::kLockFree, 1, 0);
    }
    e->kernelHeld = false;
    setLock(e->fd, F_UNLCK, false);
  }
  pthread_mutex_unlock(e->local);
  return true;
}

void closeMutex(MutexHandle handle) {
  auto* object = static_cast<MutexObject*>(handle);
  if (!object) return;
  Entry* e = object->entry;
  delete object;
  Table& t = table();
  std::unique_lock<std::mutex> lock(t.guard, std::defer_lock);
  if (!e->path.empty()) {
    lock.lock();
    if (--e->handles > 0) return;
    auto it = t.entries.find(e->path);
    if (it != t.entries.end() && it->second == e) t.entries.erase(it);
  }
  // The last handle closed by its owner: the mutex goes, held or not.
  if (e->owner.load(std::memory_order_relaxed) == currentThreadId()) {
    e->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(e->local);
  }
  freeEntry(e);
}

}  // namespace objstore::platform
