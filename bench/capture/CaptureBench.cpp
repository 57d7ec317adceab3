// What capture costs a host: the round trip (createCommand of a method call, interpretPacket
// of the answer, isResponse, releaseCommand) through the module's own managers with capture
// on, beside the same round trip with capture off in the same run, at 128 B and 4 KiB; and
// the switch's test alone while capture is off, beside a bare atomic load.
//
// Each timed run begins a capture file of its own (the switch read anew), so no run writes
// into a full one; what a run wrote is removed after it. The capture directory is the run's
// own (a drop directory made as root makes it: run as root, as the report does).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/Capture.h"
#include "capture/CaptureSwitch.h"
#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "platform/PrivateFiles.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"

namespace {

using namespace objstore;
namespace fs = std::filesystem;

constexpr uint32_t kRequestId = 4711;

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

std::string padded(const std::string& head, const std::string& tail, size_t size) {
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

class Host {
 public:
  Host() {
    char pattern[] = "/tmp/objstore-bench-capture-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    scratch_ = pattern;
    setenv("OBJSTORE_REGISTRY", (scratch_ / "registry.db").c_str(), 1);
    setenv("ALLUSERSPROFILE", scratch_.c_str(), 1);
    setenv("OBJSTORE_SHM_DIR", scratch_.c_str(), 1);
    Localize::createInstance(ModuleIdentity::atPath((scratch_ / "vlkrobjs.so").string()));
    const Localize& localize = Localize::getInstance();
    RegistryKey64 local(localize.registryPath(Localize::kScopeLocal), true, platform::localMachineKey(),
                        RegistryKey64::kWriteAccess);
    if (platform::makeDropDirectory(capture::captureDirectory()) != 0) std::abort();
    commands_.registerCommand(&prototype_);
  }
  ~Host() {
    Localize::destroyInstance();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  // The switch as the administrator's tool sets it, read anew at once; capture files that
  // are closed go.
  void setCapture(bool on) {
    platform::RegistryHandle key = nullptr;
    const std::string path = capture::switchKeyPath(Localize::getInstance());
    if (platform::regCreateAdministratorsKey(platform::localMachineKey(), path.c_str(),
                                             platform::kKeyRead | platform::kKeyWrite, &key) != 0)
      std::abort();
    const uint32_t value = on ? 1 : 0, bound = 0xFFFFFFFFu;
    platform::regSetValue(key, capture::kSwitchValue, platform::kRegDword, reinterpret_cast<const uint8_t*>(&value), 4);
    platform::regSetValue(key, capture::kBoundValue, platform::kRegDword, reinterpret_cast<const uint8_t*>(&bound), 4);
    platform::regCloseKey(key);
    capture::Gate::refresh();
    std::error_code ec;
    const std::string open = capture::currentFilePath();
    for (fs::directory_iterator it(platform::nativePath(capture::captureDirectory()), ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().string() != open) fs::remove(it->path(), ec);
  }

  bool roundTrip(const std::string& text, Data& received, Data& target) {
    Command* command = commands_.createCommand(text);
    packets_.resetTarget(target);
    uint32_t consumed = 0;
    const bool answered = command && packets_.interpretPacket(received, target, &consumed) == 0 &&
                          command->isResponse(target);
    commands_.releaseCommand(command);
    return answered;
  }

 private:
  fs::path scratch_;
  ObjectStoreCommandManager commands_;
  ObjectStorePacketManager packets_;
  RawObjectStoreCommand prototype_{std::string()};
};

Host& host() {
  static Host made;
  return made;
}

void roundTrip(benchmark::State& state, bool on) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string id = std::to_string(kRequestId);
  const std::string text =
      "<Data>" +
      toHex(padded("<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"" + id +
                       "\"><arg name=\"what\"><StringElem>",
                   "</StringElem></arg></method>", size)) +
      "</Data>";
  const std::string answer =
      padded("<?xml version=\"1.0\"?><response requestID=\"" + id + "\"><StringElem>", "</StringElem></response>", size);
  Data received(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<uint32_t>(answer.size()));
  Data target;
  host().setCapture(on);
  if (!host().roundTrip(text, received, target) || capture::enabled() != on ||
      (on && capture::currentFilePath().empty()))
    state.SkipWithError("the round trip does not answer, or capture is not as asked");
  for (auto _ : state) benchmark::DoNotOptimize(host().roundTrip(text, received, target));
  host().setCapture(false);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RoundTripCaptureOn(benchmark::State& state) { roundTrip(state, true); }
void BM_RoundTripCaptureOff(benchmark::State& state) { roundTrip(state, false); }

// The hooks' test while capture is off, against the least a cached test can be.
void BM_CaptureGateOff(benchmark::State& state) {
  host().setCapture(false);
  for (auto _ : state) benchmark::DoNotOptimize(capture::enabled());
}

std::atomic<uint64_t> word{0};
void BM_CaptureGateOffFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(word.load(std::memory_order_relaxed) != 0);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(128)->Arg(4096)->MinTime(0.1);
}

BENCHMARK(BM_RoundTripCaptureOn)->Apply(sizes);
BENCHMARK(BM_RoundTripCaptureOff)->Apply(sizes);
BENCHMARK(BM_CaptureGateOff)->MinTime(0.1);
BENCHMARK(BM_CaptureGateOffFloor)->MinTime(0.1);

}  // namespace
BENCHMARK_MAIN();
