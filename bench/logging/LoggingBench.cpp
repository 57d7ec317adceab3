// The logging costs side by side with their floors: one record written by the logger
// against a bare open + append + close of the same file under the same named mutex; the
// gate without a logger against a pointer test; the gate with logging off against one
// bare open of the module's Local key in the same registry store. And the records per
// second that 1, 2, 4, 8 or 16 processes writing one log manage together (this executable
// run again as the writers).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"
#include "platform/Registry.h"
#include "system/OsVersion.h"
#include "platform/ChildProcess.h"
#include "platform/File.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace {

using namespace objstore;

// The bench's own directory for the log file and the mutex object, removed at exit.
struct BenchDirectory {
  std::filesystem::path root;
  BenchDirectory() {
    char dir[] = "/tmp/objstore-logbench-XXXXXX";
    root = mkdtemp(dir);
    std::filesystem::create_directories(root / "shm");
    setenv("OBJSTORE_SHM_DIR", (root / "shm").c_str(), 1);
    std::filesystem::create_directories(root / "allusers");
    setenv("ALLUSERSPROFILE", (root / "allusers").c_str(), 1);
    setenv("OBJSTORE_REGISTRY", (root / "registry.db").c_str(), 1);
  }
  ~BenchDirectory() { std::filesystem::remove_all(root); }
};
BenchDirectory& directory() {
  static BenchDirectory d;
  return d;
}

// Switches from memory, so that only the record itself is measured.
class BenchLogger : public BasicLogger {
 public:
  using BasicLogger::BasicLogger;
  void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) override {
    value = name == "startLog" ? 1 : defaultValue;
  }
};

const char kText[] = "ObjectStoreInterpreter::GetCommandManager()";

void BM_RecordFloor(benchmark::State& state) {
  const std::string path = (directory().root / "floor.log").string();
  Mutex mutex(false, "VRLOG_floor.log", true);
  SecurityEveryone everyone(false);
  const std::string record = "2026/12/22-10:00:00.000 pid=1234 tid=1234 ObjInterpreter  " + std::string(kText) + "\r\n";
  for (auto _ : state) {
    InterProcessLock lock(mutex);
    platform::FileHandle f =
        platform::openSharedFile(path, false, platform::FileDisposition::OpenAlways, everyone.attributes());
    platform::appendToFile(f, record.data(), static_cast<uint32_t>(record.size()));
    platform::closeFile(f);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordFloor);

void BM_Record(benchmark::State& state) {
  // The logic's paths are backslash-separated: the directory, a backslash, the name.
  BenchLogger logger(directory().root.string() + "\\record.log", 15);
  for (auto _ : state) logger.log(components::ObjInterpreter, LogLevel::L8, kText);
  std::filesystem::remove(directory().root / "record.log");
}
BENCHMARK(BM_Record);

BasicLogger* volatile gNoLogger = nullptr;

void BM_GateNoLoggerFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gNoLogger != nullptr);
}
BENCHMARK(BM_GateNoLoggerFloor);

void BM_GateNoLogger(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(isLogging(components::ObjInterpreter, LogLevel::L8));
}
BENCHMARK(BM_GateNoLogger);

// The module's localisation and its Local key with "startLog" 0, as an installed product
// has them before an administrator switches logging on.
std::string localKeyWithLoggingOff() {
  directory();
  // The module's identity is its file, as for the module loaded by a host.
  if (!Localize::created()) Localize::createInstance(ModuleIdentity::atPath((directory().root / "vlkrobjs.so").string()));
  const std::string local = Localize::getInstance().registryPath(Localize::kScopeLocal);
  RegistryKey64 logger(local + "Logger", true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  logger.setValue("startLog", 0u);
  return local;
}

void BM_GateOffFloor(benchmark::State& state) {
  const std::string local = localKeyWithLoggingOff();
  const uint32_t access = RegistryKey64::kWriteAccess | (isRunningUnderWow64() ? platform::kKeyWow64_64Key : 0);
  for (auto _ : state) {
    platform::RegistryHandle key = nullptr;
    if (platform::regOpenKey(platform::localMachineKey(), local.c_str(), access, &key) != 0) {
      state.SkipWithError("cannot open the Local key");
      break;
    }
    platform::regCloseKey(key);
  }
}
BENCHMARK(BM_GateOffFloor);

void BM_GateOff(benchmark::State& state) {
  localKeyWithLoggingOff();
  Logger::createInstance();
  if (isLogging(components::ObjInterpreter, LogLevel::L8)) state.SkipWithError("logging is on");
  for (auto _ : state) benchmark::DoNotOptimize(isLogging(components::ObjInterpreter, LogLevel::L8));
  Logger::destroyInstance();
}
BENCHMARK(BM_GateOff);

// Records in all per run, shared out among the writers: the run lasts about as long for
// every count, and starting the processes stays a small part of it.
constexpr int kSharedRecords = 16000;
const char kWriterRole[] = "--log-writer";

// A writer process: args are the log path and the number of records.
int logWriter(const char* path, int records) {
  BenchLogger logger(path, 15);
  for (int i = 0; i < records; ++i) logger.log(components::ObjInterpreter, LogLevel::L8, kText);
  return 0;
}

void BM_RecordsByProcesses(benchmark::State& state) {
  const int processes = static_cast<int>(state.range(0));
  const int each = kSharedRecords / processes;
  const std::string path = directory().root.string() + "\\shared.log";
  const std::string self = platform::currentExecutablePath();
  for (auto _ : state) {
    std::vector<platform::ChildProcess> writers(static_cast<size_t>(processes));
    for (auto& writer : writers)
      if (!writer.start(self, {kWriterRole, path, std::to_string(each)})) state.SkipWithError("no writer");
    for (auto& writer : writers)
      if (writer.running() && writer.wait() != 0) state.SkipWithError("a writer failed");
  }
  std::filesystem::remove(directory().root / "shared.log");
  state.counters["records"] = static_cast<double>(each * processes);
  state.counters["processes"] = processes;
}
BENCHMARK(BM_RecordsByProcesses)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kWriterRole) == 0) return logWriter(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
