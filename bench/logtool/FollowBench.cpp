// objstore-log show --follow against the writers it follows: four writers (each its own
// logger on one log file, so every record goes through the file's named mutex) write
// 10,000 records per second between them, or as fast as they can, while a follower reads,
// parses and formats every record as show does. The floor is the same writers without a
// follower: the ratio is how much longer it takes until the last record is shown than until
// it is written. Counters: records written and shown per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LogFiles.h"
#include "LogRecord.h"
#include "ShowOptions.h"
#include "logging/BasicLogger.h"

namespace {

using namespace objstore;
using Clock = std::chrono::steady_clock;

constexpr int kWriters = 4;

struct BenchDirectory {
  std::filesystem::path root;
  BenchDirectory() {
    char dir[] = "/tmp/objstore-logtoolbench-XXXXXX";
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

class BenchLogger : public BasicLogger {
 public:
  using BasicLogger::BasicLogger;
  void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) override {
    value = name == "startLog" ? 1 : defaultValue;
  }
};

// Writes records records between kWriters threads, at perSecond in all (0: unpaced).
void writeRecords(const std::string& pathText, int records, int perSecond) {
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      BenchLogger logger(pathText, 15);
      const int mine = records / kWriters;
      for (int i = 0; i < mine; ++i) {
        if (perSecond) {
          const auto due = start + std::chrono::microseconds(1000000LL * (i * kWriters + w) / perSecond);
          std::this_thread::sleep_until(due);
        }
        logger.log(components::ObjInterpreter, LogLevel::L8,
                   "ObjectStoreInterpreter::createCommand() w=" + std::to_string(w) + " i=" + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
}

void run(benchmark::State& state, bool follow) {
  const int records = static_cast<int>(state.range(0));
  const int perSecond = static_cast<int>(state.range(1));
  const std::filesystem::path file = directory().root / "follow.log";
  const std::string pathText = file.string() + "";
  // A path with a backslash in it is taken as it is by the logger; the POSIX layer reads '\\'
  // as '/'.
  std::string logicPath = pathText;
  for (char& c : logicPath)
    if (c == '/') c = '\\';
  double writtenSeconds = 0, shownSeconds = 0;
  int64_t shownTotal = 0;
  for (auto _ : state) {
    std::filesystem::remove(file);
    std::atomic<int> shown{0};
    std::atomic<bool> stop{false};
    std::thread follower;
    Clock::time_point lastShown;
    if (follow) {
      follower = std::thread([&] {
        logtool::LogFollower f(file.string());
        std::string line;
        const logtool::LogFollower::Sink sink = [&](std::string_view text, bool complete) {
          const logtool::LogRecord r = logtool::parseRecord(text, complete, logtool::moduleSyntax());
          line = logtool::formatRecord(r);
          benchmark::DoNotOptimize(line.data());
          shown.fetch_add(r.isRecord ? 1 : 0, std::memory_order_relaxed);
        };
        while (shown.load(std::memory_order_relaxed) < records && !stop) {
          if (f.poll(sink) == 0) std::this_thread::sleep_for(logtool::kFollowPollInterval);
        }
        lastShown = Clock::now();
      });
    }
    const auto start = Clock::now();
    writeRecords(logicPath, records, perSecond);
    const auto written = Clock::now();
    if (follow) {
      follower.join();
      if (shown.load() != records) state.SkipWithError("the follower did not show every record");
      shownSeconds += std::chrono::duration<double>(lastShown - start).count();
      shownTotal += shown.load();
    }
    writtenSeconds += std::chrono::duration<double>(written - start).count();
  }
  state.counters["records"] = records;
  state.counters["written_per_s"] = records * static_cast<double>(state.iterations()) / writtenSeconds;
  if (follow) state.counters["shown_per_s"] = static_cast<double>(shownTotal) / shownSeconds;
}

void BM_Follow(benchmark::State& state) { run(state, true); }
void BM_FollowFloor(benchmark::State& state) { run(state, false); }

// 10,000 records per second for one second; and 40,000 records as fast as four writers go.
BENCHMARK(BM_Follow)->Args({10000, 10000})->Args({40000, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowFloor)->Args({10000, 10000})->Args({40000, 0})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
