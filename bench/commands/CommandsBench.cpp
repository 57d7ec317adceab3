// Hex decoding and the commands built on it, each against its floor:
// - every decoder the processor runs, at 4 KiB and 64 KiB of decoded bytes, against a memcpy
//   of the decoded bytes (the least any decoder's output costs to write), and the module's
//   256-bit decoder against the other ways of writing one (bench/support/Avx2HexForms.h);
// - decodeHex, getByteArray, Command(text) and createCommand over a 64 KiB "Data" property
//   (128 KiB of text) against the module's fastest decoder over the same digits: what they
//   add to the decode they cannot avoid;
// - a plain SSE2 loop right after a large decode against the same loop after clean register
//   state: a decoder that leaves the upper register halves dirty shows here;
// - the plain scalar decode as a reference (no floor of anything).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "commands/HexDecoder.h"
#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"
#include "objstore/Command.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/Singletons.h"
#include "support/Avx2HexForms.h"
#include "support/PlainHexDecode.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kBytes = 64 * 1024;
constexpr int64_t kSizes[] = {4 * 1024, 64 * 1024};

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

const unsigned char* digitsData() { return reinterpret_cast<const unsigned char*>(hexDigits().data()); }

const std::string& propertyText() {
  static const std::string text = "<CommandName>rawData</CommandName><Data>" + hexDigits() + "</Data>";
  return text;
}

using objstore::bench::plainHexDecode;
using objstore::hex::Decoder;

// What every row must produce, by the pair-by-pair rule: a row that decodes differently
// reports an error, not a time.
const std::vector<uint8_t>& expectedBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out(kBytes);
    objstore::hex::decodePairs(digitsData(), out.data(), kBytes);
    return out;
  }();
  return bytes;
}

bool decodesAsExpected(const uint8_t* out, size_t n) {
  return std::equal(expectedBytes().begin(), expectedBytes().begin() + static_cast<ptrdiff_t>(n), out);
}

// The reference: each digit's value by arithmetic, the loop as the compiler vectorises it
// for the build's own instruction set.
void BM_PlainHexDecode(benchmark::State& state) {
  const std::string& hex = hexDigits();
  std::vector<uint8_t> out(kBytes);
  plainHexDecode(hex, out.data());
  if (!decodesAsExpected(out.data(), kBytes)) state.SkipWithError("decoded differently");
  for (auto _ : state) {
    plainHexDecode(hex, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_PlainHexDecode)->ComputeStatistics("min", fastest);

// A copy of the decoded bytes: the floor of every decoder row of the same size.
void BM_MemcpyDecoded(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& bytes = expectedBytes();
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_MemcpyDecoded)->Arg(kSizes[0])->Arg(kSizes[1])->ComputeStatistics("min", fastest);

// One decoder (one of the module's, or a peer form) over the first n bytes' digits.
void decodeRow(benchmark::State& state, Decoder decode) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> out(n);
  if (!decode(digitsData(), out.data(), n) || !decodesAsExpected(out.data(), n))
    state.SkipWithError("decoded differently");
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(digitsData(), out.data(), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The module's fastest decoder on this processor over the 64 KiB: the floor of the rows
// that find and decode the property.
void BM_FastestDecoder(benchmark::State& state) {
  const Decoder decode = objstore::hex::bestDecoder();
  std::vector<uint8_t> out(kBytes);
  if (!decode(digitsData(), out.data(), kBytes) || !decodesAsExpected(out.data(), kBytes))
    state.SkipWithError("decoded differently");
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(digitsData(), out.data(), kBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FastestDecoder)->ComputeStatistics("min", fastest);

// The module's own decode call on the bare digits.
void BM_DecodeHex(benchmark::State& state) {
  const std::string& hex = hexDigits();
  std::vector<uint8_t> out(kBytes);
  objstore::PropertyText::decodeHex(hex, out.data());
  if (!decodesAsExpected(out.data(), kBytes)) state.SkipWithError("decoded differently");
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
  if (decoded != kBytes || !decodesAsExpected(out.data(), kBytes)) state.SkipWithError("decoded differently");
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
    if (command.size() != kBytes || !decodesAsExpected(command.data(), kBytes))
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
    if (!made || made->requestID() != 4711 || made->size() != kBytes || !decodesAsExpected(made->data(), kBytes))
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

#if defined(__i386__) || defined(__x86_64__)

// What runs before the timed SSE loop: the module's fastest decoder over the 64 KiB, as
// it leaves the registers; the same followed by vzeroupper here (clean by construction);
// or the same followed by one 256-bit instruction that leaves the upper halves dirty (what
// the row shows when a decoder forgets its vzeroupper).
enum class Before { kDecode, kDecodeThenClean, kDecodeThenDirty };

__attribute__((target("avx"))) void cleanUpperHalves() { _mm256_zeroupper(); }

// Written in assembly so that no compiler adds a vzeroupper behind it.
void dirtyUpperHalves() { __asm__ volatile("vpcmpeqb %%ymm0, %%ymm0, %%ymm0" ::: "xmm0"); }

// The plain decode written out for SSE2 (legacy encoding) timed alone, right after `before`.
void sseLoopRow(benchmark::State& state, Before before) {
  const std::string& hex = hexDigits();
  const Decoder decode = objstore::hex::bestDecoder();
  std::vector<uint8_t> decoded(kBytes), out(kBytes);
  objstore::bench::sseHexDecode(hex, out.data());
  if (!decodesAsExpected(out.data(), kBytes)) state.SkipWithError("decoded differently");
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(digitsData(), decoded.data(), kBytes));
    if (before == Before::kDecodeThenClean) cleanUpperHalves();
    if (before == Before::kDecodeThenDirty) dirtyUpperHalves();
    const auto start = std::chrono::steady_clock::now();
    objstore::bench::sseHexDecode(hex, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  cleanUpperHalves();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_SseLoopAfterDecode(benchmark::State& state) { sseLoopRow(state, Before::kDecode); }
void BM_SseLoopAfterClean(benchmark::State& state) { sseLoopRow(state, Before::kDecodeThenClean); }
void BM_SseLoopAfterDirty(benchmark::State& state) { sseLoopRow(state, Before::kDecodeThenDirty); }
BENCHMARK(BM_SseLoopAfterDecode)->UseManualTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_SseLoopAfterClean)->UseManualTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_SseLoopAfterDirty)->UseManualTime()->ComputeStatistics("min", fastest);

#endif

// Rows per decoder the processor runs ("BM_Decode_avx2/65536") and per peer form of the
// 256-bit decoder ("BM_Avx2_WholeLoadsPacked/65536"), named at run time.
void registerDecoderRows() {
  bool avx2 = false;
  for (const objstore::hex::NamedDecoder& decoder : objstore::hex::availableDecoders()) {
    avx2 = avx2 || std::strcmp(decoder.name, "avx2") == 0;
    benchmark::RegisterBenchmark((std::string("BM_Decode_") + decoder.name).c_str(), decodeRow, decoder.decode)
        ->Arg(kSizes[0])
        ->Arg(kSizes[1])
        ->ComputeStatistics("min", fastest);
  }
#if OBJSTORE_BENCH_AVX2_FORMS
  if (!avx2) return;
  for (const objstore::bench::avx2::Form& form : objstore::bench::avx2::kForms)
    benchmark::RegisterBenchmark((std::string("BM_Avx2_") + form.name).c_str(), decodeRow, form.decode)
        ->Arg(kSizes[0])
        ->Arg(kSizes[1])
        ->ComputeStatistics("min", fastest);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  registerDecoderRows();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
