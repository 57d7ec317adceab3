// The logging costs side by side with their floors: one record written by the logger
// against a bare open + append + close of the same file under the same named mutex.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "logging/BasicLogger.h"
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

}  // namespace

BENCHMARK_MAIN();
