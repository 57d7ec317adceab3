// The whole system under load: four host processes of eight threads each load the module
// file and drive it at once through the four exports and the host interfaces, sharing one
// registry store and one log file with logging on. Afterwards every verdict must be right,
// every log record whole and counted, and the heap of each host must not have grown after
// its first rounds. The rounds come from the build (smaller under Wine and
// under the sanitizers, where LeakSanitizer checks every host's exit for leaks instead).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessMemory.h"
#include "platform/Registry.h"
#include "support/ChildRole.h"
#include "support/TestEnvironment.h"
#include "whole/WholeTestSupport.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;

constexpr int kProcesses = 4;
constexpr int kThreads = 8;
constexpr int kRounds = OBJSTORE_LOAD_ROUNDS;
// What a host's heap holds after its first rounds may still move by what is in use at the
// moment of a sample (a parser kept idle, a cache entry): natively 0.04 to 0.05 MiB over the
// run, with the resident set moving by up to 7.6 MiB meanwhile; under Wine, with its fewer
// rounds, not at all. A leak of 64 bytes of the property text per createCommand grew every
// host by 6.4 MiB natively and 0.115 MiB under Wine by the end; natively a leak of some 30
// bytes per round and thread is at the edge of the slack.
constexpr uint64_t kHeapSlack = uint64_t{OBJSTORE_LOAD_HEAP_SLACK_KIB} << 10;
constexpr int kHostDeadlineSeconds = 240;

double mib(uint64_t bytes) { return static_cast<double>(bytes) / (1u << 20); }

// The rounds before which a host takes its memory figures: after the first fifth, at three
// fifths and after the last, while its threads still live.
std::vector<uint32_t> samplePoints(uint32_t rounds) { return {rounds / 5, rounds * 3 / 5, rounds}; }

// A host process: loads the module named by args[0], starts it, runs kThreads threads of
// args[2] rounds each as host number args[1], stops it and writes its pid, thread ids,
// memory figures and verdicts to args[3].
OBJSTORE_CHILD_ROLE(loadHost) {
  const std::string modulePath = args.at(0);
  const uint32_t process = static_cast<uint32_t>(std::stoul(args.at(1)));
  const uint32_t rounds = static_cast<uint32_t>(std::stoul(args.at(2)));
  test::HostedModule module(modulePath);
  if (!module.loaded()) {
    std::fprintf(stderr, "loadHost: %s\n", module.error().c_str());
    return 3;
  }
  const int32_t started = module.initialize();  // held until the end: the rounds never tear down
  if (started != 0) return 4;
  const bool managers = module.commands() && module.packets();

  // A host that hangs fails the test in time instead of leaving it to the test's timeout.
  test::Watchdog watchdog(kHostDeadlineSeconds, "loadHost");

  const std::vector<uint32_t> points = samplePoints(rounds);
  std::vector<test::Verdicts> verdicts(kThreads);
  std::vector<uint32_t> tids(kThreads);
  test::Meeting phase(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      tids[t] = platform::currentThreadId();
      const uint32_t first = 1 + (process * kThreads + t) * rounds;
      size_t next = 0;
      for (uint32_t r = 0; r <= rounds; ++r) {
        while (next < points.size() && points[next] == r) {
          phase.wait();  // the main thread takes the memory now
          phase.wait();
          ++next;
        }
        if (r < rounds) test::hostRound(module, first + r, verdicts[t]);
      }
    });
  }
  std::vector<platform::ProcessMemory> samples(points.size());
  bool read = true;
  for (auto& sample : samples) {
    phase.wait();
    read = platform::processMemory(sample) && read;
    phase.wait();
  }
  for (auto& t : threads) t.join();
  const int32_t stopped = module.uninitialize();
  watchdog.done();

  test::Verdicts all;
  for (const auto& v : verdicts) all.merge(v);
  all.check("host start and stop", managers && stopped == 0);
  std::ofstream out(args.at(3), std::ios::binary | std::ios::trunc);
  out << "pid\t" << platform::currentProcessId() << "\n";
  out << "main\t" << platform::currentThreadId() << "\n";
  for (uint32_t tid : tids) out << "tid\t" << tid << "\n";
  out << "memory\t" << read;
  for (const auto& sample : samples) out << "\t" << sample.residentBytes;
  out << "\t" << samples.back().peakResidentBytes << "\n";
  out << "heap\t" << samples.front().heapKnown;
  for (const auto& sample : samples) out << "\t" << sample.heapInUseBytes;
  out << "\n";
  out << all.serialize();
  return out.good() ? 0 : 5;
}

struct HostResult {
  uint32_t pid = 0;
  uint32_t mainTid = 0;
  std::vector<uint32_t> tids;
  bool memoryRead = false;
  uint64_t warm = 0, middle = 0, last = 0, peak = 0;
  bool heapKnown = false;
  uint64_t heapWarm = 0, heapMiddle = 0, heapLast = 0;
  test::Verdicts verdicts;
};

HostResult readResult(const fs::path& file) {
  HostResult r;
  const std::string text = test::readWholeFile(file);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string what;
    std::getline(f, what, '\t');
    if (what == "pid") f >> r.pid;
    if (what == "main") f >> r.mainTid;
    if (what == "tid") r.tids.emplace_back(), f >> r.tids.back();
    if (what == "memory") f >> r.memoryRead >> r.warm >> r.middle >> r.last >> r.peak;
    if (what == "heap") f >> r.heapKnown >> r.heapWarm >> r.heapMiddle >> r.heapLast;
  }
  r.verdicts.parse(text);
  return r;
}

// Also the guard of Mutex::release: a release that read the acquisition count again after
// giving the mutex back took away the count of the thread of the same process that owned it
// next, which then kept the mutex for ever; every host waited within a few hundred records.
TEST(WholeLoadTest, FourHostsOfEightThreadsShareOneStoreAndOneLog) {
  test::TestEnvironment env;
  const std::string modulePath = test::builtModulePath();

  // Logging on, in the module's Local key as the module itself finds it.
  std::string loggerKey;
  fs::path logFile;
  {
    Localize::createInstance(ModuleIdentity::atPath(modulePath));
    loggerKey = Localize::getInstance().registryPath(Localize::kScopeLocal) + "Logger";
    logFile = env.allUsers() / (Localize::getInstance().localId() + ".log");
    Localize::destroyInstance();
    RegistryKey64 key(loggerKey, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue("startLog", 1u);
  }
  ASSERT_EQ(logFile.filename().string(), "vlkr.log");

  std::vector<platform::ChildProcess> hosts;
  std::vector<fs::path> results;
  for (int p = 0; p < kProcesses; ++p) {
    results.push_back(env.root() / ("host" + std::to_string(p) + ".txt"));
    hosts.push_back(test::startChild(
        "loadHost", {modulePath, std::to_string(p), std::to_string(kRounds), results.back().string()}));
    ASSERT_TRUE(hosts.back().running());
  }
  bool allExited = true;
  for (auto& h : hosts) {
    const int code = h.wait();
    EXPECT_EQ(code, 0) << (code == 9 ? "a host hung" : "a host failed");
    allExited = allExited && code == 0;
  }
  ASSERT_TRUE(allExited);

  // Every verdict of every kind right, and as many of each as the rounds made.
  const uint64_t threadRounds = uint64_t{kProcesses} * kThreads * kRounds;
  test::Verdicts verdicts;
  std::vector<HostResult> hostResults;
  for (const auto& file : results) {
    hostResults.push_back(readResult(file));
    verdicts.merge(hostResults.back().verdicts);
  }
  EXPECT_EQ(verdicts.wrong(), 0u);
  for (const auto& w : verdicts.firstWrong()) ADD_FAILURE() << "wrong verdict: " << w;
  for (const std::string& kind : test::checkKinds()) EXPECT_EQ(verdicts.right(kind), threadRounds) << kind;
  EXPECT_EQ(verdicts.right("host start and stop"), uint64_t{kProcesses});

  // Every record whole, of a kind the module writes, as many as the rounds wrote, each
  // from a thread that wrote it.
  const test::LogTally log = test::tallyLog(logFile);
  EXPECT_EQ(log.malformed, 0u);
  for (const auto& m : log.firstMalformed) ADD_FAILURE() << "malformed record: " << m;
  for (const test::KnownRecord& k : test::knownRecords()) {
    uint64_t expected = threadRounds * k.perRound;
    if (std::string(k.text).find("Interpreter::Get") != std::string::npos) expected += kProcesses;  // each host's own
    EXPECT_EQ(log.count(k.component, k.text), expected) << k.text;
  }
  const uint64_t expectedRecords = threadRounds * test::kRecordsPerRound + 2 * kProcesses;
  EXPECT_EQ(log.records, expectedRecords);
  std::set<uint32_t> pids;
  for (const HostResult& h : hostResults) {
    pids.insert(h.pid);
    auto it = log.byThread.find(h.pid);
    ASSERT_NE(it, log.byThread.end()) << "no record of host " << h.pid;
    const auto& byTid = it->second;
    EXPECT_EQ(byTid.size(), static_cast<size_t>(kThreads + 1));
    ASSERT_EQ(h.tids.size(), static_cast<size_t>(kThreads));
    for (uint32_t tid : h.tids) {
      auto t = byTid.find(tid);
      EXPECT_EQ(t == byTid.end() ? 0 : t->second, uint64_t{kRounds} * test::kRecordsPerRound) << "tid " << tid;
    }
    auto m = byTid.find(h.mainTid);
    EXPECT_EQ(m == byTid.end() ? 0 : m->second, 2u);
  }
  EXPECT_EQ(pids.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(log.byThread.size(), static_cast<size_t>(kProcesses));

  // The switches the hosts read with a default were written back once, with the default.
  RegistryKey64 key(loggerKey, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
  uint32_t all = 0, startLog = 0;
  EXPECT_TRUE(key.getValue("All", all));
  EXPECT_EQ(all, 0xFFFFFFFFu);
  EXPECT_TRUE(key.getValue("startLog", startLog));
  EXPECT_EQ(startLog, 1u);

  const std::vector<uint32_t> points = samplePoints(kRounds);
  std::printf("load: %d hosts x %d threads x %d rounds (resident memory taken after rounds %u, %u and %u)\n",
              kProcesses, kThreads, kRounds, points[0], points[1], points[2]);
  std::printf("verdicts: %" PRIu64 " right, %" PRIu64 " wrong, in %zu kinds of %" PRIu64 " each\n",
              verdicts.total() - verdicts.wrong(), verdicts.wrong(), test::checkKinds().size(), threadRounds);
  for (const std::string& kind : test::checkKinds())
    std::printf("  %-26s %" PRIu64 "\n", kind.c_str(), verdicts.right(kind));
  std::printf("log records: %" PRIu64 " whole of %" PRIu64 " (%" PRIu64 " malformed), %zu bytes\n",
              log.records - log.malformed, log.records, log.malformed, static_cast<size_t>(fs::file_size(logFile)));
  for (const test::KnownRecord& k : test::knownRecords())
    std::printf("  %-15s %-70s %" PRIu64 "\n", k.component, ("\"" + std::string(k.text) + "\"").c_str(),
                log.count(k.component, k.text));
  for (const HostResult& h : hostResults) {
    std::printf(
        "host pid %u: resident %.1f MiB after warm-up, %.1f MiB at three fifths, %.1f MiB at the end (%+.2f MiB),"
        " peak %.1f MiB; heap in use %.2f, %.2f, %.2f MiB (%+.3f MiB)\n",
        h.pid, mib(h.warm), mib(h.middle), mib(h.last), mib(h.last) - mib(h.warm), mib(h.peak), mib(h.heapWarm),
        mib(h.heapMiddle), mib(h.heapLast), mib(h.heapLast) - mib(h.heapWarm));
  }
  std::fflush(stdout);

  for (const HostResult& h : hostResults) {
    ASSERT_TRUE(h.memoryRead) << "host " << h.pid;
    EXPECT_GT(h.warm, 0u);
    if (OBJSTORE_LOAD_CHECK_HEAP) {
      ASSERT_TRUE(h.heapKnown) << "host " << h.pid;
      for (uint64_t later : {h.heapMiddle, h.heapLast}) {
        EXPECT_LE(later, h.heapWarm + kHeapSlack)
            << "host " << h.pid << "'s heap grew from " << h.heapWarm << " to " << later << " bytes after its first rounds";
      }
    }
  }
}

}  // namespace
}  // namespace objstore
