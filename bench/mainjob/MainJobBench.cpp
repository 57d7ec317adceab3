// The main job as a product host drives it, with the module file loaded and started (so a
// logger exists, with logging off), once with the module's Local key missing (the common
// case) and once with it present: the round trip (createCommand of a method call,
// interpretPacket of the answer, isResponse, releaseCommand), isResponse alone,
// createCommand alone, and the two getters. Messages of 128 B, 1 KiB, 4 KiB, 16 KiB and
// 64 KiB.
//
// The round trip again with 200 more environment variables than the process started with:
// the same work, which should cost the same.
//
// Floors, in the same run: the round trip's is one decode of the request by the fastest
// hex decoder this processor runs plus one parse of the answer by a reused Expat parser with
// handlers that do nothing; isResponse's is that parse alone (a parser created, used and
// freed is shown as a second reference); createCommand's is what every call must do: the
// command and its buffer allocated, that decode, the request identifier found, both freed.
// The decode alone and a plain scalar decode are shown as references. Every row checks once,
// before it is timed, that it gives what its floor gives.
//
// The same executable is built for Windows and run under Wine, the module being the DLL.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "commands/HexDecoder.h"
#include "commands/ObjStoreCommand.h"
#include "support/PlainHexDecode.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "objstore/Data.h"
#include "objstore/Interpreter.h"
#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/Registry.h"

namespace {

using namespace objstore;
namespace fs = std::filesystem;

constexpr uint32_t kRequestId = 4711;
const int64_t kSizes[] = {128, 1024, 4096, 16384, 65536};

// A method call of exactly size bytes: the request identifier near the start, one string
// argument as long as it takes.
std::string request(size_t size) {
  const std::string head = "<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"" +
                           std::to_string(kRequestId) + "\"><arg name=\"what\"><StringElem>";
  const std::string tail = "</StringElem></arg></method>";
  return head + std::string(size - head.size() - tail.size(), 't') + tail;
}

// A device's answer of exactly size bytes, shaped as devices answer: the smallest is one
// string result; larger ones a status map whose "jobs" list holds one small map per job,
// the last string padded to the size.
std::string answer(size_t size) {
  const std::string id = std::to_string(kRequestId);
  if (size < 512) {
    const std::string head = "<?xml version=\"1.0\"?><response requestID=\"" + id + "\"><StringElem>ready ";
    const std::string tail = "</StringElem></response>";
    return head + std::string(size - head.size() - tail.size(), 'r') + tail;
  }
  const std::string head = "<?xml version=\"1.0\"?><response requestID=\"" + id +
                           "\"><MapElem><child name=\"state\"><StringElem>ready</StringElem></child>"
                           "<child name=\"jobs\"><ListElem>";
  const std::string tail = "</StringElem></child></MapElem></response>";
  const std::string last = "</ListElem></child><child name=\"note\"><StringElem>";
  std::string body;
  for (int i = 0;; ++i) {
    const std::string n = std::to_string(i);
    const std::string job = "<MapElem><child name=\"id\"><IntegerElem>" + std::to_string(1000 + i) +
                            "</IntegerElem></child><child name=\"name\"><StringElem>scan-" + n +
                            ".pdf</StringElem></child><child name=\"owner\"><StringElem>user" +
                            std::to_string(i % 17) + "</StringElem></child><child name=\"pages\"><IntegerElem>" +
                            std::to_string(i % 40 + 1) + "</IntegerElem></child><child name=\"color\"><BooleanElem>" +
                            (i % 2 ? "true" : "false") + "</BooleanElem></child></MapElem>";
    if (head.size() + body.size() + job.size() + last.size() + tail.size() > size) break;
    body += job;
  }
  return head + body + last + std::string(size - head.size() - body.size() - last.size() - tail.size(), 'n') + tail;
}

std::string toHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

struct Messages {
  std::string request;
  Text propertyText;  // "<Data>" + hex + "</Data>", in the string type a host hands over
  std::string hex;
  std::string answer;
};

const Messages& messagesFor(const benchmark::State& state) {
  static std::vector<Messages> all = [] {
    std::vector<Messages> made;
    for (int64_t size : kSizes) {
      Messages m;
      m.request = request(static_cast<size_t>(size));
      m.hex = toHex(m.request);
      m.propertyText = Text("<Data>" + m.hex + "</Data>");
      m.answer = answer(static_cast<size_t>(size));
      made.push_back(std::move(m));
    }
    return made;
  }();
  for (size_t i = 0; i < all.size(); ++i)
    if (kSizes[i] == state.range(0)) return all[i];
  std::abort();
}

// A store and all-users directory of the run's own (unless the report gave fresh ones), the
// module loaded by path and started, as a product host does first.
class StartedModule {
 public:
  StartedModule() {
    std::string given;
    if (!platform::getEnvironmentVariable("OBJSTORE_REGISTRY", given) || given.empty()) {
      std::random_device random;
      scratch_ = fs::temp_directory_path() / ("objstore-bench-mainjob-" + std::to_string(random()));
      if (!fs::create_directory(scratch_)) std::abort();
      platform::setEnvironmentVariable("OBJSTORE_REGISTRY", (scratch_ / "registry.db").string().c_str());
      platform::setEnvironmentVariable("ALLUSERSPROFILE", scratch_.string().c_str());
    }
    if (!library_.open(OBJSTORE_MODULE_FILE)) std::abort();
    initialize_ = reinterpret_cast<InterpreterInitializeFunction>(library_.symbol("InterpreterInitialize"));
    uninitialize_ = reinterpret_cast<InterpreterUninitializeFunction>(library_.symbol("InterpreterUninitialize"));
    commandManager_ = reinterpret_cast<GetCommandManagerFunction>(library_.symbol("GetCommandManager"));
    packetManager_ = reinterpret_cast<GetPacketManagerFunction>(library_.symbol("GetPacketManager"));
    if (!initialize_ || !uninitialize_ || !commandManager_ || !packetManager_ || initialize_() != 0) std::abort();
    // The module's Local key as the module names it: its identity is its file.
    Localize::createInstance(ModuleIdentity::atPath(OBJSTORE_MODULE_FILE));
    localKey_ = Localize::getInstance().registryPath(Localize::kScopeLocal);
  }
  ~StartedModule() {
    uninitialize_();
    Localize::destroyInstance();
    library_.close();
    if (!scratch_.empty()) {
      std::error_code ignored;
      fs::remove_all(scratch_, ignored);
    }
  }
  StartedModule(const StartedModule&) = delete;
  StartedModule& operator=(const StartedModule&) = delete;

  // The Local key with logging off ("startLog" 0), or no Local key at all.
  void setLocalKey(bool present) {
    if (present) {
      RegistryKey64 logger(localKey_ + "Logger", true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
      logger.setValue("startLog", 0u);
    } else {
      RegistryKey64 hive("", false, platform::localMachineKey(), RegistryKey64::kWriteAccess);
      hive.recurseDeleteKey(localKey_, platform::localMachineKey());
    }
  }

  CommandManager* commands() const { return commandManager_(); }
  PacketManager* packets() const { return packetManager_(); }
  GetCommandManagerFunction commandManagerExport() const { return commandManager_; }
  GetPacketManagerFunction packetManagerExport() const { return packetManager_; }

 private:
  fs::path scratch_;
  platform::DynamicLibrary library_;
  InterpreterInitializeFunction initialize_ = nullptr;
  InterpreterUninitializeFunction uninitialize_ = nullptr;
  GetCommandManagerFunction commandManager_ = nullptr;
  GetPacketManagerFunction packetManager_ = nullptr;
  std::string localKey_;
};

StartedModule& module() {
  static StartedModule started;
  return started;
}

// The state of the Local key that the benchmark's second argument asks for.
void prepare(benchmark::State& state) { module().setLocalKey(state.range(1) != 0); }

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["bytes"] = static_cast<double>(state.range(0));
}

// --- floors -----------------------------------------------------------------------------

using objstore::bench::plainHexDecode;

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noCharacters(void*, const XML_Char*, int) {}

// Expat's memory through the C runtime, a null pointer's free skipped: a reset frees every
// slot of its hash tables, mostly null, and the windows runtime's free takes the heap's path
// even for those (the module's own allocator skips them too).
void freeUnlessNull(void* block) {
  if (block) std::free(block);
}
const XML_Memory_Handling_Suite kRuntimeMemory = {std::malloc, std::realloc, freeUnlessNull};

// The best use of Expat for one document: a parser kept and reset, one hash salt drawn once
// (no system call per document), handlers that do nothing.
class ReusedParser {
 public:
  ReusedParser() : parser_(XML_ParserCreate_MM(nullptr, &kRuntimeMemory, nullptr)) {}
  ~ReusedParser() { XML_ParserFree(parser_); }
  ReusedParser(const ReusedParser&) = delete;
  ReusedParser& operator=(const ReusedParser&) = delete;
  bool parse(const std::string& text) {
    XML_ParserReset(parser_, nullptr);
    XML_SetHashSalt(parser_, kSalt);
    XML_SetElementHandler(parser_, noStart, noEnd);
    XML_SetCharacterDataHandler(parser_, noCharacters);
    return XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_FALSE) == XML_STATUS_OK;
  }

 private:
  static constexpr unsigned long kSalt = 0x5bd1e995;
  XML_Parser parser_;
};

// The fastest decoder this processor runs, over the bare digits into a buffer made once.
bool bestDecode(const std::string& hex, uint8_t* out) {
  static const hex::Decoder decode = hex::bestDecoder();
  return decode(reinterpret_cast<const unsigned char*>(hex.data()), out, hex.size() / 2);
}

bool decodesTo(const std::vector<uint8_t>& decoded, const std::string& bytes) {
  return decoded.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), decoded.begin());
}

void BM_RoundTripFloor(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  std::vector<uint8_t> decoded(m.request.size());
  ReusedParser parser;
  if (!bestDecode(m.hex, decoded.data()) || !decodesTo(decoded, m.request) || !parser.parse(m.answer))
    state.SkipWithError("the floor does not decode and read");
  for (auto _ : state) {
    bestDecode(m.hex, decoded.data());
    benchmark::DoNotOptimize(decoded.data());
    benchmark::DoNotOptimize(parser.parse(m.answer));
  }
  setBytes(state);
}

void BM_ReaderFloor(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  ReusedParser parser;
  if (!parser.parse(m.answer)) state.SkipWithError("Expat failed");
  for (auto _ : state) benchmark::DoNotOptimize(parser.parse(m.answer));
  setBytes(state);
}

void BM_ReaderFreshFloor(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  const auto parse = [&m] {
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &kRuntimeMemory, nullptr);
    XML_SetElementHandler(parser, noStart, noEnd);
    XML_SetCharacterDataHandler(parser, noCharacters);
    const XML_Status status = XML_Parse(parser, m.answer.data(), static_cast<int>(m.answer.size()), XML_FALSE);
    XML_ParserFree(parser);
    return status == XML_STATUS_OK;
  };
  if (!parse()) state.SkipWithError("Expat failed");
  for (auto _ : state) benchmark::DoNotOptimize(parse());
  setBytes(state);
}

// What every createCommand must do, and no more: the command (an object of the module's
// command's size) and its buffer allocated, the request decoded into the buffer by the fastest
// decoder, the request identifier found as the message rules put it (the first "requestID=",
// one character more, the digits up to the next double quote), both freed. The name is looked
// for by the standard library's search and the digits read by a plain loop rather than by the
// C runtime's strstr and strtoul, whose windows forms cost several times more than the work.
uint32_t plainRequestId(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  static constexpr std::string_view kName = "requestID=";
  const size_t name = text.find(kName);
  if (name == std::string_view::npos || name + kName.size() + 1 >= size) return 0;
  uint32_t id = 0;
  for (size_t i = name + kName.size() + 1; i < size; ++i) {
    const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
    if (digit > 9) return text[i] == '"' ? id : 0;
    id = id * 10 + digit;
  }
  return 0;
}

void BM_CreateCommandFloor(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  const size_t size = m.hex.size() / 2;
  const auto make = [&](bool check) {
    void* command = ::operator new(sizeof(RawObjectStoreCommand));
    auto* buffer = new uint8_t[size + 1];
    bestDecode(m.hex, buffer);
    buffer[size] = 0;
    const uint32_t id = plainRequestId(buffer, size);
    benchmark::DoNotOptimize(command);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    const bool same = !check || (size == m.request.size() && std::memcmp(buffer, m.request.data(), size) == 0 &&
                                 id == kRequestId);
    delete[] buffer;
    ::operator delete(command);
    return same;
  };
  if (!make(true)) state.SkipWithError("decoded differently");
  for (auto _ : state) benchmark::DoNotOptimize(make(false));
  setBytes(state);
}

// A reference: the request decoded, nothing else.
void BM_FastestHexDecode(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  std::vector<uint8_t> decoded(m.request.size());
  if (!bestDecode(m.hex, decoded.data()) || !decodesTo(decoded, m.request))
    state.SkipWithError("decoded differently");
  for (auto _ : state) {
    bestDecode(m.hex, decoded.data());
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

// A reference, not a floor: the plain scalar decode of the same digits.
void BM_PlainHexDecode(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  std::vector<uint8_t> decoded(m.request.size());
  plainHexDecode(m.hex, decoded.data());
  if (!decodesTo(decoded, m.request)) state.SkipWithError("decoded differently");
  for (auto _ : state) {
    plainHexDecode(m.hex, decoded.data());
    benchmark::DoNotOptimize(decoded.data());
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

// --- the main job through the module ------------------------------------------------------

bool sameBytes(const Command& command, const std::string& bytes) {
  return command.size() == bytes.size() && std::equal(bytes.begin(), bytes.end(), command.data());
}

// The round trip of the size the first argument names, checked once and then timed.
void roundTrip(benchmark::State& state) {
  const Messages& m = messagesFor(state);
  CommandManager* commands = module().commands();
  PacketManager* packets = module().packets();
  Data received(reinterpret_cast<const uint8_t*>(m.answer.data()), static_cast<uint32_t>(m.answer.size()));
  Data target;
  {
    Command* command = commands->createCommand(m.propertyText);
    uint32_t consumed = 0;
    packets->resetTarget(target);
    if (!command || !sameBytes(*command, m.request) || packets->interpretPacket(received, target, &consumed) != 0 ||
        consumed != m.answer.size() || !command->isResponse(target))
      state.SkipWithError("the round trip does not answer");
    commands->releaseCommand(command);
  }
  for (auto _ : state) {
    Command* command = commands->createCommand(m.propertyText);
    packets->resetTarget(target);
    uint32_t consumed = 0;
    packets->interpretPacket(received, target, &consumed);
    benchmark::DoNotOptimize(command->isResponse(target));
    commands->releaseCommand(command);
  }
  setBytes(state);
}

void BM_RoundTrip(benchmark::State& state) {
  prepare(state);
  roundTrip(state);
}

// The round trip with extra environment variables (the second argument: how many), each of
// a host's ordinary size, set before the timed loop and removed after it; the Local key
// missing.
void BM_RoundTripEnvironment(benchmark::State& state) {
  module().setLocalKey(false);
  const auto extra = static_cast<int>(state.range(1));
  const auto name = [](int i) { return "OBJSTORE_BENCH_EXTRA_" + std::to_string(i); };
  for (int i = 0; i < extra; ++i)
    platform::setEnvironmentVariable(name(i).c_str(), "C:\\Program Files\\Common Files\\some vendor\\bin;C:\\Tools");
  roundTrip(state);
  for (int i = 0; i < extra; ++i) platform::setEnvironmentVariable(name(i).c_str(), nullptr);
}

void BM_IsResponse(benchmark::State& state) {
  prepare(state);
  const Messages& m = messagesFor(state);
  CommandManager* commands = module().commands();
  Command* command = commands->createCommand(m.propertyText);
  const Data received(reinterpret_cast<const uint8_t*>(m.answer.data()), static_cast<uint32_t>(m.answer.size()));
  if (!command || !command->isResponse(received)) state.SkipWithError("not an answer");
  for (auto _ : state) benchmark::DoNotOptimize(command->isResponse(received));
  commands->releaseCommand(command);
  setBytes(state);
}

void BM_CreateCommand(benchmark::State& state) {
  prepare(state);
  const Messages& m = messagesFor(state);
  CommandManager* commands = module().commands();
  {
    Command* command = commands->createCommand(m.propertyText);
    if (!command || !sameBytes(*command, m.request)) state.SkipWithError("made a different command");
    commands->releaseCommand(command);
  }
  for (auto _ : state) {
    Command* command = commands->createCommand(m.propertyText);
    benchmark::DoNotOptimize(command->data());
    commands->releaseCommand(command);
  }
  setBytes(state);
}

// The getters: each asks the logging gate for its trace.
template <bool kPresent>
void getCommandManager(benchmark::State& state) {
  module().setLocalKey(kPresent);
  const GetCommandManagerFunction get = module().commandManagerExport();
  if (!get()) state.SkipWithError("no command manager");
  for (auto _ : state) benchmark::DoNotOptimize(get());
}
template <bool kPresent>
void getPacketManager(benchmark::State& state) {
  module().setLocalKey(kPresent);
  const GetPacketManagerFunction get = module().packetManagerExport();
  if (!get()) state.SkipWithError("no packet manager");
  for (auto _ : state) benchmark::DoNotOptimize(get());
}
void BM_GetCommandManagerKeyMissing(benchmark::State& state) { getCommandManager<false>(state); }
void BM_GetCommandManagerKeyPresent(benchmark::State& state) { getCommandManager<true>(state); }
void BM_GetPacketManagerKeyMissing(benchmark::State& state) { getPacketManager<false>(state); }
void BM_GetPacketManagerKeyPresent(benchmark::State& state) { getPacketManager<true>(state); }

// Sizes alone for the floors, sizes and the key's state (0 missing, 1 present) for the rest.
void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kSizes) b->Arg(size);
  b->MinTime(0.1);
}
void sizesAndKey(benchmark::internal::Benchmark* b) {
  for (int64_t key : {0, 1})
    for (int64_t size : kSizes) b->Args({size, key});
  b->MinTime(0.1);
}

BENCHMARK(BM_RoundTripFloor)->Apply(sizes);
BENCHMARK(BM_ReaderFloor)->Apply(sizes);
BENCHMARK(BM_ReaderFreshFloor)->Apply(sizes);
BENCHMARK(BM_CreateCommandFloor)->Apply(sizes);
BENCHMARK(BM_FastestHexDecode)->Apply(sizes);
BENCHMARK(BM_PlainHexDecode)->Apply(sizes);
BENCHMARK(BM_RoundTrip)->Apply(sizesAndKey);
BENCHMARK(BM_RoundTripEnvironment)->Args({128, 0})->Args({128, 200})->Args({1024, 0})->Args({1024, 200})->MinTime(0.1);
BENCHMARK(BM_IsResponse)->Apply(sizesAndKey);
BENCHMARK(BM_CreateCommand)->Apply(sizesAndKey);
BENCHMARK(BM_GetCommandManagerKeyMissing)->MinTime(0.1);
BENCHMARK(BM_GetCommandManagerKeyPresent)->MinTime(0.1);
BENCHMARK(BM_GetPacketManagerKeyMissing)->MinTime(0.1);
BENCHMARK(BM_GetPacketManagerKeyPresent)->MinTime(0.1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  module();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
