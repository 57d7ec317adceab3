// Registry costs on the POSIX store side by side with their floors on the same store file:
// opening and closing an existing key through RegistryKey64 against one bare prepared
// SQLite lookup of the key by its path, and getDwordOrDefault of an existing value against
// one bare prepared SQLite statement that answers that value from key path and value name.
//
// One write of an existing value through BasicSettings64::setDword against one bare
// prepared upsert of it.
//
// Goals: the key open at most 2x its floor, the read at most 3x its floor. The ratios (of
// medians, with --benchmark_repetitions) are printed after the table.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "config/BasicSettings64.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"

namespace {

namespace fs = std::filesystem;
using objstore::BasicSettings64;
using objstore::RegistryKey64;

const char kRoot[] = "Software\\BenchVendor\\Kry\\";
const char kKey[] = "Software\\BenchVendor\\Kry\\Local\\bnch\\Logger";

// A store of the benchmark's own, with the key and the value in it.
struct Store {
  fs::path dir;
  Store() {
    char pattern[] = "/tmp/objstore-bench-config-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    setenv("OBJSTORE_REGISTRY", (dir / "store.db").c_str(), 1);
    setenv("ALLUSERSPROFILE", dir.c_str(), 1);
    BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
    // A few neighbours, so that the lookups walk real index pages.
    for (int family = 0; family < 50; ++family)
      for (int value = 0; value < 20; ++value)
        settings.setDword("Family" + std::to_string(family), "Switch" + std::to_string(value), 1,
                          BasicSettings64::kShared);
    if (!settings.setDword("Logger", "startLog", 1, BasicSettings64::kLocal)) std::abort();
    std::ofstream(dir / "communicationconfig.xml")
        << "<config><VendorRegistryName>BenchVendor</VendorRegistryName><ManufacturerPrefix>B</ManufacturerPrefix>"
           "<Manufacturer>B</Manufacturer></config>";
    std::ofstream(dir / "bnchobjs.so") << "module stand-in";
    objstore::Localize::createInstance(objstore::ModuleIdentity::atPath((dir / "bnchobjs.so").string()));
  }
  ~Store() {
    objstore::Localize::destroyInstance();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path() const { return (dir / "store.db").string(); }
};

Store& store() {
  static Store s;
  return s;
}

// One bare connection to the same file, with one prepared statement.
struct Bare {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  explicit Bare(const char* sql) {
    if (sqlite3_open_v2(store().path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) std::abort();
  }
  ~Bare() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

void BM_FloorKeyLookup(benchmark::State& state) {
  Bare bare("SELECT id FROM keys WHERE path = ?1");
  const std::string path = "Software\\BenchVendor\\Kry\\Local\\bnch\\Logger";
  for (auto _ : state) {
    sqlite3_bind_text(bare.statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(bare.statement) != SQLITE_ROW) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(sqlite3_column_int64(bare.statement, 0));
    sqlite3_reset(bare.statement);
  }
}
BENCHMARK(BM_FloorKeyLookup);

void BM_RegistryKey64OpenClose(benchmark::State& state) {
  store();
  for (auto _ : state) {
    RegistryKey64 key(kKey, false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
    benchmark::DoNotOptimize(key.handle());
  }
}
BENCHMARK(BM_RegistryKey64OpenClose);

void BM_FloorValueLookup(benchmark::State& state) {
  Bare bare(
      "SELECT v.type, v.data FROM keys k JOIN vals v ON v.key = k.id WHERE k.path = ?1 AND v.name = ?2");
  const std::string path = "Software\\BenchVendor\\Kry\\Local\\bnch\\Logger";
  const std::string name = "startLog";
  for (auto _ : state) {
    sqlite3_bind_text(bare.statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(bare.statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_step(bare.statement) != SQLITE_ROW) state.SkipWithError("value not found");
    benchmark::DoNotOptimize(sqlite3_column_int64(bare.statement, 0));
    benchmark::DoNotOptimize(sqlite3_column_blob(bare.statement, 1));
    sqlite3_reset(bare.statement);
  }
}
BENCHMARK(BM_FloorValueLookup);

void BM_BasicSettings64GetDwordOrDefault(benchmark::State& state) {
  store();
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  uint32_t value = 0;
  for (auto _ : state) {
    if (!settings.getDwordOrDefault("Logger", "startLog", value, 0, BasicSettings64::kLocal))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BasicSettings64GetDwordOrDefault);

// What the logger does: the same read through Settings, whose Local path comes from the
// localisation (a fresh local id of the module on every call).
void BM_SettingsGetDwordOrDefault(benchmark::State& state) {
  store();
  objstore::Settings settings;
  uint32_t value = 0;
  for (auto _ : state) {
    if (!settings.getDwordOrDefault("Logger", "startLog", value, 0, BasicSettings64::kLocal))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_SettingsGetDwordOrDefault);

// One write of an existing value: BasicSettings64::setDword against one bare prepared
// upsert of the same value on a connection of its own, journalled as the store is.
void BM_BasicSettings64SetDwordFloor(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  if (sqlite3_open_v2(store().path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode = PERSIST", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db,
                         "INSERT INTO vals(key, name, type, data) "
                         "SELECT id, ?2, 4, ?3 FROM keys WHERE path = ?1 "
                         "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
                         -1, SQLITE_PREPARE_PERSISTENT, &upsert, nullptr) != SQLITE_OK) {
    state.SkipWithError("bare connection failed");
  }
  const std::string path = kKey;
  const std::string name = "Written";
  uint32_t value = 0;
  for (auto _ : state) {
    ++value;
    sqlite3_bind_text(upsert, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 3, &value, sizeof value, SQLITE_STATIC);
    if (sqlite3_step(upsert) != SQLITE_DONE) state.SkipWithError("write failed");
    sqlite3_reset(upsert);
  }
  sqlite3_finalize(upsert);
  sqlite3_close(db);
}
BENCHMARK(BM_BasicSettings64SetDwordFloor);

void BM_BasicSettings64SetDword(benchmark::State& state) {
  store();
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  uint32_t value = 0;
  for (auto _ : state) {
    if (!settings.setDword("Logger", "Written", ++value, BasicSettings64::kLocal)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_BasicSettings64SetDword);

// Prints each measured cost against its floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One figure per benchmark: the run itself, or the median of its repetitions.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_RegistryKey64OpenClose", "BM_FloorKeyLookup", 2.0);
    ratio("BM_BasicSettings64GetDwordOrDefault", "BM_FloorValueLookup", 3.0);
    ratio("BM_SettingsGetDwordOrDefault", "BM_FloorValueLookup", 3.0);
    ratio("BM_BasicSettings64SetDword", "BM_BasicSettings64SetDwordFloor", 3.0);
  }

 private:
  void ratio(const std::string& measured, const std::string& floor, double goal) {
    if (!times_.count(measured) || !times_.count(floor) || times_[floor] <= 0) return;
    const double r = times_[measured] / times_[floor];
    std::printf("%-38s %5.2fx %-22s (goal <= %.0fx: %s)\n", measured.c_str(), r, floor.c_str(), goal,
                r <= goal ? "met" : "NOT met");
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  store();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
