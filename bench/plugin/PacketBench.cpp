// interpretPacket of 4 KiB and 64 KiB packets into a host's target, side by side with a
// memcpy of the same bytes (the floor: the bytes must at least be moved once).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "objstore/Data.h"
#include "plugin/ObjectStorePacketManager.h"

namespace {

std::string packet(size_t size) {
  const std::string head = "<?xml version=\"1.0\"?><response requestID=\"4711\"><StringElem>";
  const std::string tail = "</StringElem></response>";
  std::string text = head;
  text.append(size - head.size() - tail.size(), 'x');
  return text + tail;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string bytes = packet(static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> target(bytes.size());
  std::memcpy(target.data(), bytes.data(), bytes.size());
  if (!std::equal(bytes.begin(), bytes.end(), target.begin())) state.SkipWithError("copied differently");
  for (auto _ : state) {
    std::memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536);

void BM_InterpretPacket(benchmark::State& state) {
  const std::string bytes = packet(static_cast<size_t>(state.range(0)));
  objstore::ObjectStorePacketManager manager;
  objstore::Data received(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  objstore::Data target;
  uint32_t consumed = 0;
  // Once before timing: the target holds exactly the packet's bytes, as the floor's copy does.
  manager.resetTarget(target);
  if (manager.interpretPacket(received, target, &consumed) != 0 || consumed != bytes.size() ||
      target.size() != bytes.size() || !std::equal(bytes.begin(), bytes.end(), target.data()))
    state.SkipWithError("the packet is not collected whole");
  for (auto _ : state) {
    // The host empties its target for every message, as it does between answers.
    manager.resetTarget(target);
    if (manager.interpretPacket(received, target, &consumed) != 0) state.SkipWithError("refused");
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_InterpretPacket)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
