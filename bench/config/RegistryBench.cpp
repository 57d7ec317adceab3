// Registry costs on the POSIX store side by side with their floors on the same store file:
// opening and closing an existing key through RegistryKey64 against one bare prepared
// SQLite lookup of the key by its path, and getDwordOrDefault of an existing value against
// one bare prepared SQLite statement that answers that value from key path and value name,
// both on a connection that shares the file as a private store does (and so checks for
// other writers at every statement).
//
// One write of an existing value through BasicSettings64::setDword against one bare
// prepared upsert of it.
//
// Goals: the key open at most 0.3x its floor (lookups are remembered while the store does
// not change), the read at most 3x its floor. The ratios (of medians, with
// --benchmark_repetitions) are printed after the table. And the key open against the
// number of keys in the store (100 to 100,000), beside the bare lookup in the same store.
//
// The same through a registry service of the benchmark's own (objstored on a private
// socket, holding a copy of the store): the key open with the lookup remembered (goal: at
// most 1.2x the direct store's), the open of a key not remembered (one round trip; both
// sides cycle through more keys than either remembers), the value read through a held key
// with nothing changed (goal: at most 1.2x the remembered key open), the read through
// BasicSettings64 (open, read, close) and the write.
//
// And against the least the service's work can cost, argument 0 with the service on the
// benchmark's core, 1 with it on another (BENCH_PEER_CPU, else two below the benchmark's):
// a value read the process does not remember (one round trip; the reads cycle through more
// values than it remembers) against a peer process that answers the same frames over a
// bare Unix socket pair after the same lookup on a connection that holds its copy of the
// store exclusively, its cache warm (goal: at most 1.5x); a value write against one durable
// 4 KiB commit, a pwrite and an fdatasync of a block of a file beside the store (goal: at
// most 1.5x). The parts of that floor are rows of their own: the bare ping-pong and the
// exclusive lookups.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "config/BasicSettings64.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"
#include "logging/Logger.h"
#include "plugin/Singletons.h"
#include "platform/posix/registry/RegistryBatch.h"
#include "platform/posix/registry/RegistryProtocol.h"

namespace {

namespace fs = std::filesystem;
using objstore::BasicSettings64;
using objstore::RegistryKey64;

const char kRoot[] = "Software\\BenchVendor\\Kry\\";
const char kKey[] = "Software\\BenchVendor\\Kry\\Local\\bnch\\Logger";

// More keys than a process remembers (4096), opened in turn: every open is a miss.
constexpr int kMissKeys = 5000;
std::string missKey(int i) { return "Software\\BenchMiss\\K" + std::to_string(i); }

void addMissKeys() {
  std::vector<objstore::platform::posix::protocol::BatchOperation> ops(kMissKeys);
  for (int i = 0; i < kMissKeys; ++i) ops[i].path = missKey(i);
  uint32_t failed = 0;
  if (objstore::platform::posix::applyRegistryBatch(ops, &failed) != 0) std::abort();
}

// More values of one key than a process remembers (4096), read in turn: every read is a
// round trip. Names of one length, so that every request frame has the same size.
constexpr int kMissValues = 5000;
const char kValuesKey[] = "Software\\BenchValues";
std::string missValue(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "V%04d", i);
  return name;
}

void addMissValues() {
  namespace protocol = objstore::platform::posix::protocol;
  std::vector<protocol::BatchOperation> ops(1);
  ops[0].path = kValuesKey;
  for (int i = 0; i < kMissValues; ++i) {
    protocol::BatchOperation op;
    op.kind = protocol::BatchKind::SetValue;
    op.path = kValuesKey;
    op.name = missValue(i);
    op.type = 4;
    op.data = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0};
    ops.push_back(std::move(op));
    if (ops.size() == protocol::kMaxBatchOperations || i + 1 == kMissValues) {
      uint32_t failed = 0;
      if (objstore::platform::posix::applyRegistryBatch(ops, &failed) != 0) std::abort();
      ops.clear();
    }
  }
}

// A store of the benchmark's own, with the key and the value in it.
struct Store {
  fs::path dir;
  Store() {
    char pattern[] = "/tmp/objstore-bench-config-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    setenv("OBJSTORE_REGISTRY", (dir / "store.db").c_str(), 1);
    // Never the machine's service: the service's rows start one of their own here.
    setenv("OBJSTORE_REGISTRY_SOCKET", (dir / "registry.sock").c_str(), 1);
    setenv("ALLUSERSPROFILE", dir.c_str(), 1);
    BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
    // A few neighbours, so that the lookups walk real index pages.
    for (int family = 0; family < 50; ++family)
      for (int value = 0; value < 20; ++value)
        settings.setDword("Family" + std::to_string(family), "Switch" + std::to_string(value), 1,
                          BasicSettings64::kShared);
    if (!settings.setDword("Logger", "startLog", 1, BasicSettings64::kLocal)) std::abort();
    addMissKeys();
    addMissValues();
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
  // A copy of the store for the exclusive floors, which hold it locked while they live.
  std::string floorPath() {
    const fs::path copy = dir / "floor.db";
    if (!fs::exists(copy)) fs::copy_file(path(), copy);
    return copy.string();
  }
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

// The bare lookup of the key at path by a prepared statement, once an iteration.
void keyLookupLoop(benchmark::State& state, sqlite3_stmt* statement, const std::string& path) {
  for (auto _ : state) {
    sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    if (sqlite3_step(statement) != SQLITE_ROW) state.SkipWithError("key not found");
    benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
  }
}

void BM_FloorKeyLookup(benchmark::State& state) {
  Bare bare("SELECT id FROM keys WHERE path = ?1");
  keyLookupLoop(state, bare.statement, kKey);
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

// One connection that holds its copy of the store exclusively (a lock taken once and kept:
// a statement makes no system call), with one prepared statement, its cache warmed.
struct Exclusive {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  int64_t valuesKey = 0;
  explicit Exclusive(const char* sql) {
    const std::string file = store().floorPath();
    sqlite3_stmt* find = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA mmap_size = 0", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT id FROM keys WHERE path = ?1", -1, &find, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_text(find, 1, kValuesKey, -1, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW) std::abort();
    valuesKey = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) std::abort();
  }
  ~Exclusive() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  // The value the service's lookup answers: type and data by key id and name.
  bool value(const std::string& name) {
    sqlite3_bind_int64(statement, 1, valuesKey);
    sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    const bool found = sqlite3_step(statement) == SQLITE_ROW;
    if (found) {
      benchmark::DoNotOptimize(sqlite3_column_int64(statement, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(statement, 1));
    }
    sqlite3_reset(statement);
    return found;
  }
};

const char kValueSql[] = "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2";

const std::vector<std::string>& missValueNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (int i = 0; i < kMissValues; ++i) all.push_back(missValue(i));
    return all;
  }();
  return names;
}

void BM_FloorKeyLookupExclusive(benchmark::State& state) {
  Exclusive exclusive("SELECT id FROM keys WHERE path = ?1");
  keyLookupLoop(state, exclusive.statement, kKey);
}
BENCHMARK(BM_FloorKeyLookupExclusive);

// The values the service rows read, in the same turn.
void BM_FloorValueLookupExclusive(benchmark::State& state) {
  Exclusive exclusive(kValueSql);
  const auto& names = missValueNames();
  for (const std::string& name : names) exclusive.value(name);
  size_t i = 0;
  for (auto _ : state) {
    if (!exclusive.value(names[i])) state.SkipWithError("value not found");
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_FloorValueLookupExclusive);

// One durable commit of one page: a 4 KiB block of a file beside the store written in place
// and flushed (fdatasync), the least a write that must survive a power cut costs.
void BM_DurableCommit(benchmark::State& state) {
  const fs::path file = store().dir / "commit.floor";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::vector<char> block(4096, 'c');
  if (fd < 0 || ::pwrite(fd, block.data(), block.size(), 0) != 4096 || ::fdatasync(fd) != 0) {
    state.SkipWithError("cannot make the file");
    return;
  }
  for (auto _ : state) {
    ++block[0];
    if (::pwrite(fd, block.data(), block.size(), 0) != 4096 || ::fdatasync(fd) != 0)
      state.SkipWithError("write failed");
  }
  ::close(fd);
}
BENCHMARK(BM_DurableCommit)->UseRealTime();

// The other core a peer runs on: BENCH_PEER_CPU, else two below the one this runs on.
int peerCpu() {
  if (const char* chosen = std::getenv("BENCH_PEER_CPU")) return std::atoi(chosen);
  const int here = ::sched_getcpu();
  const int count = static_cast<int>(std::thread::hardware_concurrency());
  return here >= 2 ? here - 2 : (here + 2) % (count > 0 ? count : 1);
}

// Pins the calling process to cpu.
void pinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// The frames of the service's value read: the request for one of the values and the
// answer with its DWORD.
struct ValueFrames {
  std::string request, answer;
  ValueFrames() {
    namespace protocol = objstore::platform::posix::protocol;
    protocol::Request q;
    q.op = protocol::Op::QueryValue;
    q.key = 1000;
    q.name = missValue(0);
    protocol::Response a;
    a.type = 4;
    a.data = {1, 0, 0, 0};
    if (!protocol::encodeRequest(q, &request) || !protocol::encodeResponse(q.op, a, &answer)) std::abort();
  }
};

bool readAll(int fd, char* into, size_t size) {
  while (size > 0) {
    const ssize_t got = ::read(fd, into, size);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// A process at the other end of a Unix socket pair that answers every request frame with
// the answer frame, after the service's value lookup when lookup is set (the values in the
// same turn as the client asks them), on this core or on peerCpu().
class Peer {
 public:
  Peer(bool lookup, bool acrossCores) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    if (lookup) store().floorPath();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pair[0]);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (acrossCores) pinTo(peerCpu());
      serve(pair[1], lookup);
      ::_exit(0);
    }
    ::close(pair[1]);
    fd_ = pair[0];
  }
  ~Peer() {
    ::close(fd_);
    ::waitpid(pid_, nullptr, 0);
  }
  bool roundTrip(const ValueFrames& frames, std::string& answer) {
    return ::write(fd_, frames.request.data(), frames.request.size()) == static_cast<ssize_t>(frames.request.size()) &&
           readAll(fd_, answer.data(), answer.size());
  }

 private:
  static void serve(int fd, bool lookup) {
    const ValueFrames frames;
    std::unique_ptr<Exclusive> exclusive;
    const auto& names = missValueNames();
    if (lookup) {
      exclusive = std::make_unique<Exclusive>(kValueSql);
      for (const std::string& name : names) exclusive->value(name);
    }
    std::string request(frames.request.size(), '\0');
    size_t i = 0;
    while (readAll(fd, request.data(), request.size())) {
      if (exclusive) {
        if (!exclusive->value(names[i])) ::_exit(1);
        if (++i == names.size()) i = 0;
      }
      if (::write(fd, frames.answer.data(), frames.answer.size()) != static_cast<ssize_t>(frames.answer.size())) break;
    }
  }
  pid_t pid_ = -1;
  int fd_ = -1;
};

void pingPong(benchmark::State& state, bool lookup) {
  Peer peer(lookup, state.range(0) != 0);
  const ValueFrames frames;
  std::string answer(frames.answer.size(), '\0');
  for (auto _ : state) {
    if (!peer.roundTrip(frames, answer)) state.SkipWithError("the peer went away");
  }
}

// Same core (0) and across cores (1).
void BM_SocketPingPong(benchmark::State& state) { pingPong(state, false); }
BENCHMARK(BM_SocketPingPong)->Arg(0)->Arg(1)->UseRealTime();
void BM_ServiceValueReadFloor(benchmark::State& state) { pingPong(state, true); }
BENCHMARK(BM_ServiceValueReadFloor)->Arg(0)->Arg(1)->UseRealTime();

// The measured loops, the same whichever registry is behind the calls.
void readSwitchLoop(benchmark::State& state) {
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  uint32_t value = 0;
  for (auto _ : state) {
    if (!settings.getDwordOrDefault("Logger", "startLog", value, 0, BasicSettings64::kLocal))
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}

void writeValueLoop(benchmark::State& state) {
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  uint32_t value = 0;
  for (auto _ : state) {
    if (!settings.setDword("Logger", "Written", ++value, BasicSettings64::kLocal)) state.SkipWithError("write failed");
  }
}

void BM_BasicSettings64GetDwordOrDefault(benchmark::State& state) {
  store();
  readSwitchLoop(state);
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

// A store of its own with count keys under one parent (made by the module's store, filled
// by one bare transaction), and the path of one of them in the middle.
struct SizedStore {
  fs::path file;
  std::string key;
  explicit SizedStore(int64_t count) {
    file = store().dir / ("keys" + std::to_string(count) + ".db");
    const std::string saved = std::getenv("OBJSTORE_REGISTRY");
    setenv("OBJSTORE_REGISTRY", file.c_str(), 1);
    { RegistryKey64 parent("Software\\Sized", true, objstore::platform::localMachineKey(), RegistryKey64::kWriteAccess); }
    setenv("OBJSTORE_REGISTRY", saved.c_str(), 1);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db,
                     ("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(count - 1) +
                      ") INSERT INTO keys(parent, name, path) SELECT (SELECT id FROM keys WHERE path = "
                      "'Software\\Sized'), 'K' || i, 'Software\\Sized\\K' || i FROM n; COMMIT;")
                         .c_str(),
                     nullptr, nullptr, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_close(db);
    key = "Software\\Sized\\K" + std::to_string(count / 2);
  }
};

SizedStore& sizedStore(int64_t count) {
  static std::map<int64_t, std::unique_ptr<SizedStore>> made;
  auto& slot = made[count];
  if (!slot) slot = std::make_unique<SizedStore>(count);
  return *slot;
}

void BM_KeyOpenByKeysFloor(benchmark::State& state) {
  SizedStore& sized = sizedStore(state.range(0));
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_open_v2(sized.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, "SELECT id FROM keys WHERE path = ?1", -1, SQLITE_PREPARE_PERSISTENT, &statement,
                         nullptr) != SQLITE_OK)
    std::abort();
  keyLookupLoop(state, statement, sized.key);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void BM_KeyOpenByKeys(benchmark::State& state) {
  SizedStore& sized = sizedStore(state.range(0));
  const std::string saved = std::getenv("OBJSTORE_REGISTRY");
  setenv("OBJSTORE_REGISTRY", sized.file.c_str(), 1);
  for (auto _ : state) {
    RegistryKey64 key(sized.key, false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
    benchmark::DoNotOptimize(key.handle());
  }
  setenv("OBJSTORE_REGISTRY", saved.c_str(), 1);
  state.counters["keys"] = static_cast<double>(state.range(0));
}

void keyCounts(benchmark::internal::Benchmark* b) {
  for (int64_t count : {100, 1000, 10000, 100000}) b->Arg(count);
  b->MinTime(0.1);
}
BENCHMARK(BM_KeyOpenByKeysFloor)->Apply(keyCounts);
BENCHMARK(BM_KeyOpenByKeys)->Apply(keyCounts);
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
BENCHMARK(BM_BasicSettings64SetDwordFloor)->UseRealTime();

void BM_BasicSettings64SetDword(benchmark::State& state) {
  store();
  writeValueLoop(state);
}
BENCHMARK(BM_BasicSettings64SetDword)->UseRealTime();

// The direct store's open of a key it does not remember.
void BM_KeyOpenMiss(benchmark::State& state) {
  store();
  int i = 0;
  for (auto _ : state) {
    RegistryKey64 key(missKey(i), false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
    benchmark::DoNotOptimize(key.handle());
    if (++i == kMissKeys) i = 0;
  }
}
BENCHMARK(BM_KeyOpenMiss);

// The getters as a host calls them, logging off and nothing changed: the trace's gate asks
// whether the module's Local key opens (answered from what was kept while the registry
// shows no change) and the cached startLog, then the singleton comes back. Floor: the
// singleton alone. Goal natively: at most 40 ns through the service, at most twice that on
// a private store.
void getterLoop(benchmark::State& state) {
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  if (!settings.setDword("Logger", "startLog", 0, BasicSettings64::kLocal)) state.SkipWithError("cannot switch off");
  objstore::Logger::createInstance();
  if (objstore::isLogging(objstore::components::ObjInterpreter, objstore::LogLevel::L8))
    state.SkipWithError("logging is on");
  if (!objstore::isLogging(objstore::components::ObjInterpreter, objstore::LogLevel::L1))
    state.SkipWithError("the Local key does not open");
  // A switch read in the tick that is still the clock's counts as stale: the calls are timed
  // from the next tick on, as a host's are but for one tick in five seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (auto _ : state) benchmark::DoNotOptimize(objstore::hostCommandManager());
  objstore::Logger::destroyInstance();
}

void BM_GetCommandManagerFloor(benchmark::State& state) {
  store();
  for (auto _ : state) benchmark::DoNotOptimize(objstore::commandManagerInstance());
}
BENCHMARK(BM_GetCommandManagerFloor);

void BM_GetCommandManager(benchmark::State& state) {
  store();
  getterLoop(state);
}
BENCHMARK(BM_GetCommandManager);

// ---- through the service ----
#ifdef OBJSTORE_SERVICE_PROGRAM

// objstored on a socket of the benchmark's own, serving a copy of the store made above; on
// this process's core (as the report pins it), or on peerCpu().
class Service {
 public:
  explicit Service(bool acrossCores = false) {
    const std::string name = acrossCores ? "service-across" : "service";
    const fs::path home = store().dir / name;
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    fs::copy_file(store().path(), home / "objstore.db");
    fs::permissions(home / "objstore.db", fs::perms::owner_read | fs::perms::owner_write);
    socket_ = (store().dir / (name + ".sock")).string();
    const std::string program = OBJSTORE_SERVICE_PROGRAM;
    std::vector<std::string> args{program, "--foreground", "--socket", socket_, "--store",
                                  (home / "objstore.db").string(), "--locks", (store().dir / "locks").string()};
    fs::create_directories(store().dir / "locks");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int cpu = acrossCores ? peerCpu() : -1;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (cpu >= 0) pinTo(cpu);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ready once a registry call through it answers.
    for (;;) {
      Through through(*this);
      objstore::platform::RegistryHandle key = nullptr;
      if (objstore::platform::regOpenKey(objstore::platform::localMachineKey(), kKey, objstore::platform::kKeyRead,
                                         &key) == 0) {
        objstore::platform::regCloseKey(key);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) std::abort();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Service() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // For its lifetime, the registry calls of this process go to the service.
  class Through {
   public:
    explicit Through(const Service& service) : saved_(std::getenv("OBJSTORE_REGISTRY")) {
      unsetenv("OBJSTORE_REGISTRY");
      setenv("OBJSTORE_REGISTRY_SOCKET", service.socket_.c_str(), 1);
    }
    ~Through() { setenv("OBJSTORE_REGISTRY", saved_.c_str(), 1); }

   private:
    std::string saved_;
  };

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

Service& service() {
  static Service s;
  return s;
}

Service& serviceAcrossCores() {
  static Service s(true);
  return s;
}

void BM_ServiceKeyOpenWarm(benchmark::State& state) {
  Service::Through through(service());
  for (auto _ : state) {
    RegistryKey64 key(kKey, false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
    benchmark::DoNotOptimize(key.handle());
  }
}
BENCHMARK(BM_ServiceKeyOpenWarm);

void BM_ServiceKeyOpenMiss(benchmark::State& state) {
  Service::Through through(service());
  int i = 0;
  for (auto _ : state) {
    RegistryKey64 key(missKey(i), false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
    benchmark::DoNotOptimize(key.handle());
    if (++i == kMissKeys) i = 0;
  }
}
BENCHMARK(BM_ServiceKeyOpenMiss);

void BM_ServiceGetDwordOrDefault(benchmark::State& state) {
  Service::Through through(service());
  readSwitchLoop(state);
}
BENCHMARK(BM_ServiceGetDwordOrDefault);

// A value read through a key held open, nothing changing meanwhile: answered from what the
// process remembers (goal: at most 1.2x the remembered key open), as the logger's refresh of
// its switches is while nobody changes them.
void BM_ServiceValueReadWarm(benchmark::State& state) {
  Service::Through through(service());
  RegistryKey64 key(kKey, false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
  uint32_t value = 0;
  for (auto _ : state) {
    if (!key.getValue("startLog", value)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ServiceValueReadWarm);

// A value read through a held key that the process does not remember: one round trip,
// with the service on this core (0) or another (1).
void BM_ServiceValueRead(benchmark::State& state) {
  Service::Through through(state.range(0) != 0 ? serviceAcrossCores() : service());
  RegistryKey64 key(kValuesKey, false, objstore::platform::localMachineKey(), RegistryKey64::kReadAccess);
  const auto& names = missValueNames();
  size_t i = 0;
  uint32_t value = 0;
  for (auto _ : state) {
    if (!key.getValue(names[i], value)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(value);
    if (++i == names.size()) i = 0;
  }
}
BENCHMARK(BM_ServiceValueRead)->Arg(0)->Arg(1)->UseRealTime();

// After a few turns of the service's write-ahead log (256 pages, two a write), as a service
// that has run a while writes: from then on a commit overwrites blocks of the log.
void BM_ServiceSetDword(benchmark::State& state) {
  Service::Through through(service());
  BasicSettings64 settings(kRoot, "bnch", objstore::platform::localMachineKey());
  for (uint32_t i = 0; i < 600; ++i) settings.setDword("Logger", "Written", i, BasicSettings64::kLocal);
  writeValueLoop(state);
}
BENCHMARK(BM_ServiceSetDword)->UseRealTime();

void BM_ServiceGetCommandManager(benchmark::State& state) {
  Service::Through through(service());
  getterLoop(state);
}
BENCHMARK(BM_ServiceGetCommandManager);
#endif  // OBJSTORE_SERVICE_PROGRAM

// Prints each measured cost against its floor after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One figure per benchmark: the run itself, or the median of its repetitions.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string& args = run.run_name.args;
      times_[run.run_name.function_name + (args.empty() ? "" : "/" + args)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("BM_RegistryKey64OpenClose", "BM_FloorKeyLookup", 0.3);
    ratio("BM_BasicSettings64GetDwordOrDefault", "BM_FloorValueLookup", 3.0);
    ratio("BM_SettingsGetDwordOrDefault", "BM_FloorValueLookup", 3.0);
    ratio("BM_BasicSettings64SetDword", "BM_BasicSettings64SetDwordFloor", 3.0);
    ratio("BM_ServiceKeyOpenWarm", "BM_RegistryKey64OpenClose", 1.2);
    ratio("BM_ServiceValueReadWarm", "BM_ServiceKeyOpenWarm", 1.2);
    ratio("BM_ServiceValueRead/0", "BM_ServiceValueReadFloor/0", 1.5);
    ratio("BM_ServiceValueRead/1", "BM_ServiceValueReadFloor/1", 1.5);
    ratio("BM_ServiceSetDword", "BM_DurableCommit", 1.5);
  }

 private:
  void ratio(const std::string& measured, const std::string& floor, double goal) {
    if (!times_.count(measured) || !times_.count(floor) || times_[floor] <= 0) return;
    const double r = times_[measured] / times_[floor];
    std::printf("%-38s %5.2fx %-22s (goal <= %.1fx: %s)\n", measured.c_str(), r, floor.c_str(), goal,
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
