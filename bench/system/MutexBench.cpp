// Uncontended acquire + release of a named Mutex, side by side with the bare primitive it
// stands on natively: the kernel's lock and unlock of the first byte of the same lock file
// (an open-file-description lock), and that lock with the abandonment mark's three system
// calls as a second reference.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "system/Mutex.h"

namespace {

const char kName[] = "objstore_bench";
const char kFile[] = "objstore-lock.objstore_5Fbench";

// The lock file goes to a private directory that is removed at exit.
struct LockDirectory {
  std::string dir;
  LockDirectory() {
    char pattern[] = "/tmp/objstore-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    setenv("OBJSTORE_SHM_DIR", dir.c_str(), 1);
  }
  ~LockDirectory() {
    unlink((dir + "/" + kFile).c_str());
    rmdir(dir.c_str());
  }
};
LockDirectory& directory() {
  static LockDirectory d;
  return d;
}

bool setLock(int fd, short type, int command) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fcntl(fd, command, &fl) == 0;
}

void BM_BareKernelLock(benchmark::State& state) {
  const std::string path = directory().dir + "/" + kFile;
  { objstore::Mutex made(false, kName, true); }  // the same file the Mutex uses
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("the lock file cannot be opened");
    return;
  }
  for (auto _ : state) {
    setLock(fd, F_WRLCK, F_OFD_SETLKW);
    setLock(fd, F_UNLCK, F_OFD_SETLK);
  }
  close(fd);
}
BENCHMARK(BM_BareKernelLock);

// The same lock with what telling an abandoned mutex takes: the owner's mark read and set
// after locking, cleared before unlocking (one byte of the lock file, as the Mutex keeps it).
void BM_KernelLockWithMark(benchmark::State& state) {
  const std::string path = directory().dir + "/" + kFile;
  { objstore::Mutex made(false, kName, true); }
  const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("the lock file cannot be opened");
    return;
  }
  const char held = 1, free = 0;
  for (auto _ : state) {
    setLock(fd, F_WRLCK, F_OFD_SETLKW);
    char mark = 0;
    benchmark::DoNotOptimize(pread(fd, &mark, 1, 0));
    benchmark::DoNotOptimize(pwrite(fd, &held, 1, 0));
    benchmark::DoNotOptimize(pwrite(fd, &free, 1, 0));
    setLock(fd, F_UNLCK, F_OFD_SETLK);
  }
  close(fd);
}
BENCHMARK(BM_KernelLockWithMark);

void BM_NamedMutex(benchmark::State& state) {
  directory();
  objstore::Mutex m(false, kName, true);
  for (auto _ : state) {
    m.acquire(objstore::platform::kInfinite);
    m.release();
  }
}
BENCHMARK(BM_NamedMutex);

}  // namespace

BENCHMARK_MAIN();
