// The logging costs side by side with their floors: one record written by the logger
// against a bare open + append + close of the same file under the same named mutex; a
// record while another process holds the log's mutex (after the one bounded wait) against
// a record with the mutex free; the gate without a logger against a pointer test; the gate
// with logging off against one bare open of the module's Local key in the same registry
// store. And the records per second that 1, 2, 4, 8 or 16 processes writing one log manage
// together (this executable run again as the writers, and as the holder of the mutex).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"
#include "platform/Registry.h"
#include "system/OsVersion.h"
#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/File.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace {

using namespace objstore;

// The bench's own directory for the log file and the mutex object, removed at exit. Its
// children (writers, the holder) are given it by the environment.
struct BenchDirectory {
  std::filesystem::path root;
  bool mine = false;
  BenchDirectory() {
    std::string inherited;
    if (platform::getEnvironmentVariable("OBJSTORE_LOGBENCH_DIR", inherited) && !inherited.empty()) {
      root = inherited;
      return;
    }
    std::random_device random;
    root = std::filesystem::temp_directory_path() / ("objstore-logbench-" + std::to_string(random()));
    mine = true;
    std::filesystem::create_directories(root / "shm");
    std::filesystem::create_directories(root / "allusers");
    set("OBJSTORE_LOGBENCH_DIR", root);
    set("OBJSTORE_SHM_DIR", root / "shm");
    set("ALLUSERSPROFILE", root / "allusers");
    set("OBJSTORE_REGISTRY", root / "registry.db");
  }
  ~BenchDirectory() {
    if (mine) std::filesystem::remove_all(root);
  }
  static void set(const char* name, const std::filesystem::path& value) {
    platform::setEnvironmentVariable(name, value.string().c_str());
  }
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

const char kHolderRole[] = "--hold-mutex";

// The holder: takes the mutex args[0], says so by making the file args[1], and keeps it
// until it is killed.
int holdMutex(const char* name, const char* ready) {
  Mutex mutex(false, name, true);
  if (!mutex.acquire(platform::kInfinite)) return 2;
  { std::ofstream(ready) << "held"; }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A logger whose mutex another process holds, past the one bounded wait it costs: made once
// per run (the wait is not what is measured) and kept for every call of the benchmark.
struct HeldLog {
  BenchLogger logger{directory().root.string() + "\\held.log", 15};
  platform::ChildProcess holder;
  bool ready = false;
  HeldLog() {
    const std::filesystem::path flag = directory().root / "held";
    std::filesystem::remove(flag);
    if (!holder.start(platform::currentExecutablePath(), {kHolderRole, logger.mutexName(), flag.string()})) return;
    for (int i = 0; i < 2000 && !std::filesystem::exists(flag); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(flag)) return;
    const auto start = std::chrono::steady_clock::now();
    logger.log(components::ObjInterpreter, LogLevel::L8, kText);  // the bounded wait
    ready = std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(BasicLogger::kMutexWait / 2);
  }
  ~HeldLog() {
    holder.kill();
    holder.wait();
  }
};

void BM_RecordWhileHeld(benchmark::State& state) {
  static HeldLog held;
  if (!held.ready) {
    state.SkipWithError("the mutex could not be held by another process");
    return;
  }
  for (auto _ : state) held.logger.log(components::ObjInterpreter, LogLevel::L8, kText);
  if (std::filesystem::exists(directory().root / "held.log")) state.SkipWithError("written without the mutex");
}
BENCHMARK(BM_RecordWhileHeld);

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
  // The switch just read is stale for the rest of the clock's tick, and read again by every
  // decision in it: timed from the next tick on, as a host's decisions are but for one tick
  // in five seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
  if (argc == 4 && std::strcmp(argv[1], kHolderRole) == 0) return holdMutex(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
