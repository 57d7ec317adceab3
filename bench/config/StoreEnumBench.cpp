// Enumeration by index on the POSIX store, in a store of the benchmark's own holding one key
// of 1,000,001 values, opened as the registry service opens its store (kept locked):
//
// - BM_EnumValueAt/N: the value at index N or N + 2 in turn, so that every call finds its
//   index afresh (neither the index asked last nor the one after it), against
//   BM_EnumValueNearFirst, the same at 0 and 2. Goal: index 1,000,000 at most 10x index 0.
// - BM_EnumValueNext/N: a walk of 1,000 indexes in sequence from N, as every caller lists,
//   against the same floor.
// - BM_EnumValueAtChanged/N: as BM_EnumValueAt, right after the list changed (a value added
//   or removed through the same store, not timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/posix/registry/RegistryStore.h"

namespace {

namespace fs = std::filesystem;
using objstore::platform::posix::RegistryStore;
using objstore::platform::posix::protocol::BatchKind;
using objstore::platform::posix::protocol::BatchOperation;

constexpr int kValues = 1000001;

struct EnumStore {
  fs::path dir;
  std::shared_ptr<RegistryStore> store;
  int64_t big = 0;
  EnumStore() {
    char pattern[] = "/tmp/objstore-bench-enum-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    int32_t error = 0;
    std::string reason;
    store = RegistryStore::openFile((dir / "store.db").string(), &error, &reason, /*soleUser*/ true);
    if (!store) {
      std::fprintf(stderr, "%s\n", reason.c_str());
      std::abort();
    }
    // Names of one length in a shuffled order of insertion, as a program writes them.
    std::vector<BatchOperation> ops;
    auto key = [&](const char* path, int values) {
      BatchOperation k;
      k.kind = BatchKind::CreateKey;
      k.path = path;
      ops.push_back(k);
      char name[16];
      for (int i = 0; i < values; ++i) {
        BatchOperation v;
        v.kind = BatchKind::SetValue;
        v.path = path;
        std::snprintf(name, sizeof name, "v%07d", static_cast<int>((static_cast<int64_t>(i) * 7919) % values));
        v.name = name;
        v.type = 4;
        v.data = {1, 0, 0, 0};
        ops.push_back(std::move(v));
      }
    };
    key("Software\\Bench\\Big", kValues);
    uint32_t failed = 0;
    if (store->applyBatch(ops, 0, &failed) != 0) std::abort();
    std::string full;
    if (store->openKey(RegistryStore::kRootId, "", "Software\\Bench\\Big", false, &big, &full, nullptr) != 0)
      std::abort();
  }
  ~EnumStore() {
    store.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

EnumStore& enumStore() {
  static EnumStore s;
  return s;
}

// index and index + 2 of the big key in turn; with changed, the list changes before each.
void askAt(benchmark::State& state, uint32_t index, bool changed) {
  EnumStore& s = enumStore();
  std::string name;
  uint32_t turn = 0;
  bool added = false;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      const int32_t code = added ? s.store->deleteValue(s.big, "w") : s.store->setValue(s.big, "w", 4, nullptr, 0);
      if (code != 0) state.SkipWithError("change");
      added = !added;
      state.ResumeTiming();
    }
    if (s.store->enumValue(s.big, index + turn, &name) != 0) state.SkipWithError("no such index");
    benchmark::DoNotOptimize(name);
    turn ^= 2;
  }
}

void BM_EnumValueNearFirst(benchmark::State& state) { askAt(state, 0, false); }
BENCHMARK(BM_EnumValueNearFirst);

void BM_EnumValueAt(benchmark::State& state) { askAt(state, static_cast<uint32_t>(state.range(0)), false); }
BENCHMARK(BM_EnumValueAt)->Arg(1000)->Arg(999998);

void BM_EnumValueAtChanged(benchmark::State& state) { askAt(state, static_cast<uint32_t>(state.range(0)), true); }
// A fixed count: each untimed change is a commit, far slower than the call timed.
BENCHMARK(BM_EnumValueAtChanged)->Arg(1000)->Arg(999998)->Iterations(3000);

void BM_EnumValueNext(benchmark::State& state) {
  EnumStore& s = enumStore();
  const auto from = static_cast<uint32_t>(state.range(0));
  std::string name;
  uint32_t step = 0;
  for (auto _ : state) {
    if (s.store->enumValue(s.big, from + step, &name) != 0) state.SkipWithError("no such index");
    benchmark::DoNotOptimize(name);
    step = (step + 1) % 1000;
  }
}
BENCHMARK(BM_EnumValueNext)->Arg(0)->Arg(999000);

}  // namespace

BENCHMARK_MAIN();
