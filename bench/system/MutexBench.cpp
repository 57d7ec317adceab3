// Uncontended acquire + release of a named Mutex, side by side with the kernel calls it
// stands on natively, on the same lock file in the module's default lock directory
// (<allusers>/locks, OBJSTORE_SHM_DIR unset): the bare lock and unlock of its first byte (an
// open-file-description lock), and the five calls the Mutex's fast path makes (lock, read
// the abandonment mark, set it, clear it, unlock). The lock directory's file system type is
// in the run's context: the calls cost differently on a tmpfs and on a disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "system/Mutex.h"

namespace {

const char kName[] = "objstore_bench";
const char kFile[] = "objstore-lock.objstore_5Fbench";
// The module's own flags for a lock file.
constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A fresh all-users directory of the benchmark's own under TMPDIR, with the locks
// directory the module uses when OBJSTORE_SHM_DIR is unset; removed at exit.
struct LockDirectory {
  std::string allUsers;
  std::string locks;
  LockDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/objstore-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    allUsers = pattern;
    locks = allUsers + "/locks";
    if (mkdir(locks.c_str(), 0755) != 0) std::abort();
    setenv("ALLUSERSPROFILE", allUsers.c_str(), 1);
    unsetenv("OBJSTORE_SHM_DIR");
  }
  ~LockDirectory() {
    unlink((locks + "/" + kFile).c_str());
    rmdir(locks.c_str());
    rmdir(allUsers.c_str());
  }
};
LockDirectory& directory() {
  static LockDirectory d;
  return d;
}

std::string fileSystemType(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return "unknown";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case TMPFS_MAGIC: return "tmpfs";
    case EXT4_SUPER_MAGIC: return "ext2/3/4";
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case OVERLAYFS_SUPER_MAGIC: return "overlay";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "magic 0x%lx", static_cast<unsigned long>(fs.f_type));
      return hex;
    }
  }
}

bool setLock(int fd, short type, int command) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_len = 1;
  return fcntl(fd, command, &fl) == 0;
}

// The Mutex's own lock file, made as the Mutex makes it, opened a second time.
int openLockFile(benchmark::State& state) {
  { objstore::Mutex made(false, kName, true); }
  const int fd = open((directory().locks + "/" + kFile).c_str(), kOpenFlags);
  if (fd < 0) state.SkipWithError("the lock file cannot be opened");
  return fd;
}

void BM_BareKernelLock(benchmark::State& state) {
  const int fd = openLockFile(state);
  if (fd < 0) return;
  for (auto _ : state) {
    setLock(fd, F_WRLCK, F_OFD_SETLKW);
    setLock(fd, F_UNLCK, F_OFD_SETLK);
  }
  close(fd);
}
BENCHMARK(BM_BareKernelLock);

// What the Mutex's uncontended acquire + release makes of the kernel, call for call: the
// lock, the owner's mark read and set after locking, cleared before unlocking.
void BM_KernelLockWithMark(benchmark::State& state) {
  const int fd = openLockFile(state);
  if (fd < 0) return;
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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("lock_directory", directory().locks);
  benchmark::AddCustomContext("lock_directory_file_system", fileSystemType(directory().locks));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
