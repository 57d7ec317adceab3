// Decoding the "Data" byte-array property of 64 KiB (128 KiB of hexadecimal text), and
// createCommand over it, against one plain hex decode of the same digits: the floor any
// command built from property text pays at least once; the module's decoder also against a
// memcpy of the decoded bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "commands/PropertyText.h"
#include "support/PlainHexDecode.h"
#include "commands/ObjStoreCommand.h"
#include "objstore/Command.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/Singletons.h"

namespace {

constexpr size_t kBytes = 64 * 1024;

// With --benchmark_repetitions the fastest run is reported too: on a shared machine it is
// the steadiest figure to compare rows by.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// The hexadecimal text of a 64 KiB method call, as a host sends one: the request
// identifier near the start, then a long string value of random printable bytes.
const std::string& hexDigits() {
  static const std::string hex = [] {
    static const char digits[] = "0123456789ABCDEF";
    const std::string head = "<?xml version=\"1.0\"?><method name=\"upload\" requestID=\"4711\"><arg name=\"blob\"><StringElem>";
    const std::string tail = "</StringElem></arg></method>";
    std::mt19937 random(42);
    std::string message = head;
    while (message.size() < kBytes - tail.size()) message.push_back(static_cast<char>('A' + random() % 26));
    message += tail;
    std::string text;
    text.reserve(2 * kBytes);
    for (unsigned char byte : message) {
      text.push_back(digits[byte >> 4]);
      text.push_back(digits[byte & 15]);
    }
    return text;
  }();
  return hex;
}

const std::string& propertyText() {
  static const std::string text = "<CommandName>rawData</CommandName><Data>" + hexDigits() + "</Data>";
  return text;
}

using objstore::bench::plainHexDecode;

// What every row must produce: a row that decodes differently reports an error, not a time.
const std::vector<uint8_t>& expectedBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kBytes);
    plainHexDecode(hexDigits(), out.data());
    return out;
  }();
  return bytes;
}

void BM_PlainHexDecode(benchmark::State& state) {
  const std::string& hex = hexDigits();
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    plainHexDecode(hex, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PlainHexDecode)->ComputeStatistics("min", fastest);

// A copy of the decoded bytes: the least any decoder's output costs to write.
void BM_MemcpyDecoded(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = expectedBytes();
  std::vector<uint8_t> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpyDecoded)->ComputeStatistics("min", fastest);

// The module's own decoder on the bare digits: what the search around it costs shows as the
// difference to the next row.
void BM_DecodeHex(benchmark::State& state) {
  const std::string& hex = hexDigits();
  std::vector<uint8_t> out(kBytes);
  objstore::PropertyText::decodeHex(hex, out.data());
  if (out != expectedBytes()) state.SkipWithError("decoded differently");
  for (auto _ : state) {
    objstore::PropertyText::decodeHex(hex, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DecodeHex)->ComputeStatistics("min", fastest);

// Find the property by its descriptor and decode it into the caller's buffer.
void BM_GetByteArray(benchmark::State& state) {
  const std::string& text = propertyText();
  std::vector<uint8_t> out(text.size() / 2);
  uint32_t decoded = 0;
  objstore::PropertyText::getByteArray(text, objstore::PropertyText::kDataDescriptor, out.data(),
                                       static_cast<uint32_t>(out.size()), decoded);
  if (decoded != kBytes || !std::equal(expectedBytes().begin(), expectedBytes().end(), out.begin()))
    state.SkipWithError("decoded differently");
  for (auto _ : state) {
    uint32_t length = 0;
    const int32_t rc = objstore::PropertyText::getByteArray(text, objstore::PropertyText::kDataDescriptor,
                                                             out.data(), static_cast<uint32_t>(out.size()), length);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_GetByteArray)->ComputeStatistics("min", fastest);

// A command built from the property text: find, allocate exactly, decode, free.
void BM_CommandFromText(benchmark::State& state) {
  const std::string& text = propertyText();
  {
    const objstore::Command command(text);
    if (command.size() != kBytes || !std::equal(expectedBytes().begin(), expectedBytes().end(), command.data()))
      state.SkipWithError("decoded differently");
  }
  for (auto _ : state) {
    objstore::Command command(text);
    benchmark::DoNotOptimize(command.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CommandFromText)->ComputeStatistics("min", fastest);

// createCommand through the module's command manager: the "rawData" prototype makes an
// object-store command, which also finds the request identifier in the decoded bytes.
void BM_CreateCommand(benchmark::State& state) {
  static objstore::RawObjectStoreCommand prototype("");
  objstore::ObjectStoreCommandManager* manager = objstore::commandManagerInstance();
  manager->registerPrototype(&prototype);  // as "rawData", as a start does
  const std::string& text = propertyText();
  {
    objstore::Command* command = manager->createCommand(text);
    auto* made = dynamic_cast<objstore::ObjStoreCommand*>(command);
    if (!made || made->requestID() != 4711 || made->size() != kBytes ||
        !std::equal(expectedBytes().begin(), expectedBytes().end(), made->data()))
      state.SkipWithError("made a different command");
    manager->releaseCommand(command);
  }
  for (auto _ : state) {
    objstore::Command* command = manager->createCommand(text);
    benchmark::DoNotOptimize(command->data());
    manager->releaseCommand(command);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CreateCommand)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
