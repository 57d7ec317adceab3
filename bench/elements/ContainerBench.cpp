// Filling containers child by child: appending 10k, 40k and 160k children to a ListElem, and
// filling a MapElem in descending name order (each name lands in front of all the others).
// The time per child must not grow with the count. Floors: the same elements pushed onto a
// plain vector (list), inserted into a std::map, a balanced tree (map).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"

namespace {

using objstore::Element;
using objstore::IntegerElem;

void perChild(benchmark::State& state) {
  state.counters["per_child"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListAppend(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    objstore::ListElem list;
    for (int32_t i = 0; i < count; ++i) list.addChild(i, new IntegerElem(i));
    benchmark::DoNotOptimize(list.getNumChildren());
  }
  perChild(state);
}

void BM_ListAppendFloor(benchmark::State& state) {
  const auto count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<Element>> children;
    for (int32_t i = 0; i < count; ++i) children.emplace_back(new IntegerElem(i));
    benchmark::DoNotOptimize(children.size());
  }
  perChild(state);
}

std::vector<std::string> descendingNames(int64_t count) {
  std::vector<std::string> names;
  char name[24];  // "k" and any 64-bit count
  for (int64_t i = count; i > 0; --i) {
    std::snprintf(name, sizeof name, "k%08lld", static_cast<long long>(i));
    names.emplace_back(name);
  }
  return names;
}

void BM_MapFillDescending(benchmark::State& state) {
  const std::vector<std::string> names = descendingNames(state.range(0));
  for (auto _ : state) {
    objstore::MapElem map;
    for (const std::string& name : names) map.addChild(name, new IntegerElem(1));
    benchmark::DoNotOptimize(map.getNumChildren());
  }
  perChild(state);
}

void BM_MapFillDescendingFloor(benchmark::State& state) {
  const std::vector<std::string> names = descendingNames(state.range(0));
  for (auto _ : state) {
    std::map<std::string, std::unique_ptr<Element>> map;
    for (const std::string& name : names) map.emplace(name, new IntegerElem(1));
    benchmark::DoNotOptimize(map.size());
  }
  perChild(state);
}

void counts(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10000, 40000, 160000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ListAppendFloor)->Apply(counts);
BENCHMARK(BM_ListAppend)->Apply(counts);
BENCHMARK(BM_MapFillDescendingFloor)->Apply(counts);
BENCHMARK(BM_MapFillDescending)->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
