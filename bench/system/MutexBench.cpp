// Uncontended acquire + release of a named Mutex, side by side with the bare primitive it
// stands on natively: a robust, recursive, process-shared pthread mutex in shared memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/NamedMutex.h"
#include "system/Mutex.h"

namespace {

void BM_BarePrimitive(benchmark::State& state) {
  void* mem = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* m = static_cast<pthread_mutex_t*>(mem);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutex_init(m, &attr);
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  pthread_mutex_destroy(m);
  munmap(mem, sizeof(pthread_mutex_t));
}
BENCHMARK(BM_BarePrimitive);

void BM_NamedMutex(benchmark::State& state) {
  // The shared-memory object goes to a private directory that is removed afterwards.
  char dir[] = "/tmp/objstore-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  setenv("OBJSTORE_SHM_DIR", dir, 1);
  {
    objstore::Mutex m(false, "objstore_bench", true);
    for (auto _ : state) {
      m.acquire(objstore::platform::kInfinite);
      m.release();
    }
  }
  std::string object = std::string(dir) + "/objstore-mutex.objstore_5Fbench";
  unlink(object.c_str());
  rmdir(dir);
}
BENCHMARK(BM_NamedMutex);

}  // namespace

BENCHMARK_MAIN();
