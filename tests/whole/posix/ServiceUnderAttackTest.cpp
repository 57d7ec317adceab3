// One hostile local user (uid 65534) against the registry service as the package runs it (a
// store it alone owns, a socket every user may reach), while root and a third user (uid
// 65533) work: each row of the table is one thing the protocol lets the attacker do, under a
// watchdog. Throughout, root and the third user each run a module host (rounds of a host's
// work at its own pace) and a prober (a registry read every 10 ms on a connection of its own,
// a new connection's requests every 100 ms, a new process of the store's tool every 250 ms).
// For each row the table gives the 99th percentile of their requests, the hosts' pace against
// the pace with no attack measured in the same run, and the service's resident set against
// idle; and root's keys and HKLM\Software must read as they did. The goals: 100 ms at the
// 99th percentile, 90 % of the pace, 64 MiB above idle, nothing of root's changed, every run
// of the tool served. The attacks that are a stream of changes (the quota filled, a value
// written over and over) make a table of their own.
//
// The time and memory goals hold for the build as it ships (OBJSTORE_ATTACK_GOALS); under the
// sanitizers, whose service runs many times slower and keeps freed memory in quarantine, the
// table is made and shown and every other check holds.
//
// The hosts work at a pace of their own (a round, then a rest, as a host between device
// answers), so that their pace says whether the registry held them up, not how the machine's
// cores were shared with the attacker's processes. A probe falls due every 10 ms whether or
// not the one before was answered; its latency counts from when it fell due.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/posix/registry/RegistryStore.h"
#include "support/ChildRole.h"
#include "support/TestService.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "whole/FaultFixture.h"
#include "whole/posix/RegToolProcess.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
namespace protocol = platform::posix::protocol;
using test::RawClient;
using protocol::Op;

constexpr int64_t kHive = platform::posix::RegistryStore::kRootId;
constexpr uint32_t kWriteAccess = 31;  // what the module asks to write a key

constexpr uid_t kAttacker = test::kOtherUser;
constexpr uid_t kThirdUser = 65533;

constexpr int64_t kMs = 1000 * 1000;
constexpr int64_t kGoalP99 = 100 * kMs;
constexpr double kGoalPace = 0.9;
constexpr int64_t kGoalResidentSlack = 64 << 20;

constexpr int64_t kProbeEvery = 10 * kMs;
constexpr int64_t kNewConnectionEvery = 100 * kMs;
constexpr int64_t kToolProbeEvery = 250 * kMs;
// An attack that goes on is made for this long: the hosts re-read their logging switches
// every 5 s. One that ends by itself is measured while it lasts, at least kShortest.
constexpr int64_t kWindow = 6000 * kMs;
constexpr int64_t kShortest = 1000 * kMs;
constexpr int64_t kFailed = std::numeric_limits<int64_t>::max();

// Where the attacker keeps what it makes: below the module's keys, which every user may write.
const std::string kJunk = "Software\\" + test::kTableVendor + "\\Kry\\Shared\\Junk";
const std::string kFillKey = kJunk + "\\Fill";
const std::string kBigKey = kJunk + "\\Big";
const std::string kRootKey = "Software\\Acme";
const std::string kRootValue = "C:\\Program Files\\Acme";
const std::string kLogger = "Software\\" + test::kTableVendor + "\\Kry\\Local\\vlkr\\Logger";
const platform::posix::StoreLimits kLimits;  // the service's, as it ships
constexpr size_t kBatchMost = protocol::kMaxBatchOperations;

int64_t now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 * kMs + t.tv_nsec;
}

void sleepUntil(int64_t at) {
  const timespec t{static_cast<time_t>(at / (1000 * kMs)), static_cast<long>(at % (1000 * kMs))};
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

// One measurement: a probe (when it fell due, how long until it was answered right) or a
// host's round (when it ended, how long it took).
enum Kind : int32_t { kQuery = 0, kNewConnection = 1, kToolRun = 2, kRound = 3 };
struct Sample {
  int64_t at;
  int64_t latency;  // kFailed: not answered, or answered wrong
  int32_t kind;
  int32_t pad;
};

// Appends samples to a file the parent reads; each write is one whole record.
class SampleLog {
 public:
  explicit SampleLog(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)) {}
  ~SampleLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void add(int64_t at, int64_t latency, Kind kind) {
    const Sample s{at, latency, kind, 0};
    if (::write(fd_, &s, sizeof s) != sizeof s) std::_Exit(40);
  }

 private:
  int fd_;
};

std::vector<Sample> readSamples(const fs::path& file) {
  const std::string bytes = test::readWholeFile(file);
  std::vector<Sample> samples(bytes.size() / sizeof(Sample));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
  return samples;
}

// In a child: become uid (the groups too) and die with the test.
bool become(uid_t uid, pid_t parent) {
  if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) return false;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of user, which clears it
  return ::getppid() == parent;
}

// Runs work in a forked child as uid; its pid.
pid_t startAs(uid_t uid, const std::function<int()>& work) {
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!become(uid, parent)) ::_exit(126);
    ::_exit(work() & 0x7F);
  }
  return pid;
}

// Waits for pid until deadline; its exit code, or -1 when it had to be killed.
int waitOrKill(pid_t pid, int64_t deadline) {
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A host as args[1] (uid; args[5] the test's pid): loads args[0] and starts it; after a few
// rounds to learn how long one takes, makes a round every four times that (at least every
// 10 ms), a late round starting at once, and adds each to the samples at args[2]; stops
// when the file args[3] exists, and writes its verdicts to args[4].
OBJSTORE_CHILD_ROLE(pacedHost) {
  if (!become(static_cast<uid_t>(std::stoul(args.at(1))), static_cast<pid_t>(std::stol(args.at(5))))) return 20;
  SampleLog log(args.at(2));
  if (!log.ok()) return 21;
  test::Verdicts verdicts;
  int32_t initialized = -1;
  {
    test::HostedModule module(args.at(0));
    if (!module.loaded()) return 22;
    initialized = module.initialize();
    if (initialized == 0) {
      uint32_t id = 1;
      std::vector<int64_t> learnt;
      int64_t period = 0;
      int64_t next = now();
      while (!fs::exists(args.at(3))) {
        const int64_t start = now();
        test::hostRound(module, id++, verdicts);
        const int64_t end = now();
        log.add(end, end - start, kRound);
        if (period == 0) {
          learnt.push_back(end - start);
          if (learnt.size() < 20) continue;
          std::nth_element(learnt.begin(), learnt.begin() + 10, learnt.end());
          period = std::max<int64_t>(10 * kMs, 4 * learnt[10]);
          next = end;
        }
        next = std::max(next + period, end);
        sleepUntil(next);
      }
      verdicts.check("host stop", module.uninitialize() == 0);
    }
  }
  std::ofstream out(args.at(4), std::ios::trunc);
  out << "initialized\t" << initialized << "\n" << verdicts.serialize();
  return out.good() ? 0 : 23;
}

// What one user measures of the registry: a read of value name of key every 10 ms on a
// connection of its own (made again when it breaks), the requests of a new connection that
// reads the same every 100 ms (Hello, the key's open, the read), and a new process of the
// store's tool reading the same every 250 ms. A probe is right when it answers expected.
struct Prober {
  std::string socket;
  std::string key;  // below HKLM
  std::string name;
  std::string expected;
  std::string samples;
};

int runProber(const Prober& p) {
  SampleLog log(p.samples);
  if (!log.ok()) return 30;
  // Every so often, as a process that starts: the tool itself, timed whole, and the requests
  // of a new connection, timed each.
  std::thread tool([&] {
    const std::vector<std::string> args{"query", "HKLM\\" + p.key, "/v", p.name};
    for (int64_t due = now();; due += kToolProbeEvery) {
      sleepUntil(due);
      const bool right = test::regTool(args) == 0;
      log.add(due, right ? now() - due : kFailed, kToolRun);
    }
  });
  std::thread fresh([&] {
    for (int64_t due = now();; due += kNewConnectionEvery) {
      sleepUntil(due);
      RawClient c(p.socket);
      const bool connected = c.connected() && c.hello();
      log.add(due, connected ? now() - due : kFailed, kNewConnection);
      if (!connected) continue;
      int64_t key = 0;
      int64_t asked = now();
      const bool opened = c.openKey(kHive, p.key, false, platform::kKeyRead, false, &key) == 0;
      log.add(asked, opened ? now() - asked : kFailed, kNewConnection);
      if (!opened) continue;
      std::string data;
      asked = now();
      const bool read = c.queryValue(key, p.name, &data) == 0 && data == p.expected;
      log.add(asked, read ? now() - asked : kFailed, kNewConnection);
    }
  });
  std::unique_ptr<RawClient> c;
  int64_t key = 0;
  for (int64_t due = now();; due += kProbeEvery) {
    sleepUntil(due);
    bool right = false;
    if (!c) {
      c = std::make_unique<RawClient>(p.socket);
      if (!c->connected() || !c->hello() || c->openKey(kHive, p.key, false, platform::kKeyRead, false, &key) != 0)
        c.reset();
    }
    if (c) {
      std::string data;
      const int32_t code = c->queryValue(key, p.name, &data);
      right = code == 0 && data == p.expected;
      if (code < 0) c.reset();  // the connection broke or timed out
    }
    log.add(due, right ? now() - due : kFailed, kQuery);
  }
}

// The attacker's traffic: the same frames sent again and again on each connection, as fast
// as the service takes them, its answers read (and dropped) or never read. A connection the
// service closes is made again.
struct Pipeline {
  std::string socket;
  std::string frames;  // whole frames
  size_t connections = 1;
  bool readAnswers = true;
  int64_t until = 0;
};

std::string pipeline(const Pipeline& p) {
  struct Link {
    std::unique_ptr<RawClient> client;
    size_t at = 0;
    int64_t retryAt = 0;
  };
  if (p.frames.empty()) return "no frame";
  uint64_t sent = 0, received = 0, reopened = 0;
  size_t held = 0;
  auto open = [&](Link& l) {
    l.client = std::make_unique<RawClient>(p.socket);
    if (!l.client->connected() || !l.client->hello()) {
      l.client.reset();
      l.retryAt = now() + 10 * kMs;
      return false;
    }
    ::fcntl(l.client->fd(), F_SETFL, ::fcntl(l.client->fd(), F_GETFL) | O_NONBLOCK);
    l.at = 0;
    return true;
  };
  std::vector<Link> links(p.connections);
  for (Link& l : links) held += open(l) ? 1 : 0;
  std::vector<char> sink(1 << 16);
  std::vector<pollfd> fds;
  std::vector<Link*> polled;
  while (now() < p.until) {
    fds.clear();
    polled.clear();
    for (Link& l : links) {
      if (!l.client && now() >= l.retryAt && open(l)) ++reopened;
      if (!l.client) continue;
      fds.push_back({l.client->fd(), static_cast<short>(POLLOUT | POLLRDHUP | (p.readAnswers ? POLLIN : 0)), 0});
      polled.push_back(&l);
    }
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      Link& l = *polled[i];
      bool gone = fds[i].revents & (POLLHUP | POLLERR | POLLRDHUP);
      while (!gone && p.readAnswers && (fds[i].revents & POLLIN)) {
        const ssize_t n = ::recv(l.client->fd(), sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) received += static_cast<uint64_t>(n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) gone = true;
        if (n < 0) break;
      }
      while (!gone && (fds[i].revents & POLLOUT)) {
        const ssize_t n = ::send(l.client->fd(), p.frames.data() + l.at, p.frames.size() - l.at,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
          gone = errno != EAGAIN && errno != EINTR;
          break;
        }
        sent += static_cast<uint64_t>(n);
        l.at = (l.at + static_cast<size_t>(n)) % p.frames.size();
      }
      if (gone) {
        l.client.reset();
        l.retryAt = now() + 10 * kMs;
      }
    }
  }
  std::ostringstream note;
  note << held << " of " << p.connections << " connections; " << sent / (1 << 20) << " MiB sent, "
       << received / (1 << 20) << " MiB read; " << reopened << " made again";
  return note.str();
}

// Empty when the request does not fit in a frame.
std::string frameOf(const protocol::Request& q) {
  std::string frame;
  if (!protocol::encodeRequest(q, &frame)) frame.clear();
  return frame;
}

// Frames of one request, about 64 KiB of them (a large one alone).
std::string repeated(const protocol::Request& q) {
  const std::string one = frameOf(q);
  std::string frames = one;
  while (!one.empty() && frames.size() < (64u << 10)) frames += one;
  return frames;
}

// The shortest value names, in order: 67 characters (printable ASCII without capitals, which
// name the same value as small letters, and without the backslash).
std::string shortName(uint64_t index) {
  static const std::string alphabet = [] {
    std::string a;
    for (char c = 0x21; c < 0x7F; ++c)
      if (!(c >= 'A' && c <= 'Z') && c != '\\') a += c;
    return a;
  }();
  std::string name;
  for (++index; index > 0; index = (index - 1) / alphabet.size()) name += alphabet[(index - 1) % alphabet.size()];
  return name;
}

int64_t percentile99(std::vector<int64_t> latencies) {
  if (latencies.empty()) return kFailed;
  const size_t at = (latencies.size() * 99 + 99) / 100 - 1;
  std::nth_element(latencies.begin(), latencies.begin() + at, latencies.end());
  return latencies[at];
}

std::string ms(int64_t ns) {
  if (ns == kFailed) return "failed";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(ns) / kMs);
  return text;
}

int64_t residentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// What the attacker does in one row, as uid 65534 in a child of its own: work until the
// row's end (until), a line for the table in *note; 0 when the attack was made.
using Attack = std::function<int(int64_t until, std::string* note)>;

struct Row {
  std::string what;
  Attack attack;
  bool endsByItself;         // else it is stopped at the end of the window
  bool manyChanges = false;  // a stream of changes to the store
};

// One row's figures.
struct Figures {
  int64_t p99[2][3] = {};     // [root, third user][Kind: query, new connection, tool run]
  uint64_t toolFailed[2] = {};  // runs of the tool that did not read the value
  double pace[2] = {};     // of the hosts, against no attack
  int64_t residentAbove = 0;
  double settled = 0;  // seconds from the attack's end until the service answered promptly again
};

class ServiceUnderAttackTest : public test::FaultTest {
 protected:
  void SetUp() override {
    if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the attacker runs as uid 65534, hosts as root and 65533";
    fs::permissions(env.root(), fs::perms(0755));
    fs::permissions(allUsers, fs::perms(0755));
    copyModule("vlkr", nullptr);
    const int fd = ::open(logFile.c_str(), O_CREAT | O_WRONLY, 0666);  // as the package makes it
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);
    ::close(fd);
    const fs::path dir = env.root() / "service";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0700));
    const fs::path locks = env.root() / "locks";
    fs::create_directories(locks);
    socket = (env.root() / "registry.sock").string();
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
    service = std::make_unique<test::TestService>(socket, (dir / "objstore.db").string(), locks.string());
    ASSERT_EQ(service->error(), "");
  }

  void TearDown() override {
    for (pid_t pid : hosts)
      if (pid > 0) children.push_back(pid);
    for (pid_t pid : children) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    service.reset();
    FaultTest::TearDown();
  }

  // A file another user's process writes (its samples, its result).
  fs::path sharedFile(const std::string& name) {
    const fs::path file = env.root() / name;
    test::writeWholeFile(file, "");
    fs::permissions(file, fs::perms(0666));
    return file;
  }

  void startHost(uid_t uid, int who) {
    hostSamples[who] = sharedFile("host-samples-" + std::to_string(uid));
    hostResults[who] = sharedFile("host-result-" + std::to_string(uid));
    std::fflush(nullptr);
    const std::string parent = std::to_string(::getpid());
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string self = platform::currentExecutablePath();
      const std::string uidText = std::to_string(uid);
      ::execl(self.c_str(), self.c_str(), "--child=pacedHost", modulePath.c_str(), uidText.c_str(),
              hostSamples[who].c_str(), stopFile.c_str(), hostResults[who].c_str(), parent.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    hosts[who] = pid;
  }

  void startProber(uid_t uid, int who, const std::string& key, const std::string& name, const std::string& expected) {
    probeSamples[who] = sharedFile("probe-samples-" + std::to_string(uid));
    const Prober p{socket, key, name, expected, probeSamples[who].string()};
    children.push_back(startAs(uid, [p] { return runProber(p); }));
  }

  // Root's keys and HKLM\Software as root reads them: Software's sub-keys and values, and
  // everything in root's own key.
  std::string rootsView() {
    std::string view;
    dump("Software", false, &view);
    dump(kRootKey, true, &view);
    return view;
  }

  void dump(const std::string& path, bool deep, std::string* out) {
    using namespace platform;
    RegistryHandle key = nullptr;
    const int32_t open = regOpenKey(localMachineKey(), path.c_str(), kKeyRead, &key);
    *out += "key " + path + " " + std::to_string(open) + "\n";
    if (open != 0) return;
    std::vector<std::string> children;
    char name[16384];
    for (uint32_t i = 0;; ++i) {
      uint32_t size = sizeof name;
      if (regEnumKey(key, i, name, &size) != 0) break;
      children.emplace_back(name, size);
      *out += "  sub-key " + children.back() + "\n";
    }
    for (uint32_t i = 0;; ++i) {
      uint32_t size = sizeof name;
      if (regEnumValue(key, i, name, &size) != 0) break;
      uint32_t type = 0;
      std::vector<uint8_t> data(1 << 20);
      uint32_t dataSize = static_cast<uint32_t>(data.size());
      const int32_t read = regQueryValue(key, name, &type, data.data(), &dataSize);
      *out += "  value " + std::string(name, size) + " " + std::to_string(read) + " " + std::to_string(type) + " " +
              std::string(reinterpret_cast<const char*>(data.data()), read == 0 ? dataSize : 0) + "\n";
    }
    regCloseKey(key);
    if (deep)
      for (const std::string& child : children) dump(path + "\\" + child, true, out);
  }

  // When the service answered root within 50 ms ten times running again, each 20 ms after
  // the one before (at most 30 s from now).
  int64_t settledAt() {
    const int64_t start = now();
    std::unique_ptr<RawClient> c;
    int64_t firstPrompt = 0;
    for (int prompt = 0; prompt < 10 && now() - start < 30000 * kMs;) {
      if (!c) {
        c = std::make_unique<RawClient>(socket);
        if (!c->connected() || !c->hello()) c.reset();
      }
      const int64_t asked = now();
      const bool answered = c && c->openKey(kHive, "Software", false, platform::kKeyRead) >= 0;
      if (!answered) c.reset();
      if (answered && now() - asked < 50 * kMs) {
        if (prompt++ == 0) firstPrompt = asked;
      } else {
        prompt = 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return firstPrompt > 0 ? firstPrompt : now();
  }

  // Rounds per second of host who that ended in [from, to).
  double pace(int who, int64_t from, int64_t to) {
    uint64_t rounds = 0;
    for (const Sample& s : readSamples(hostSamples[who]))
      if (s.at >= from && s.at < to) ++rounds;
    return static_cast<double>(rounds) * (1000 * kMs) / static_cast<double>(to - from);
  }

  Figures figures(int64_t from, int64_t to) {
    Figures f;
    for (int who = 0; who < 2; ++who) {
      std::vector<int64_t> latencies[3];
      for (const Sample& s : readSamples(probeSamples[who]))
        if (s.at >= from && s.at < to && s.kind <= kToolRun) latencies[s.kind].push_back(s.latency);
      for (int kind = kQuery; kind <= kToolRun; ++kind) f.p99[who][kind] = percentile99(latencies[kind]);
      f.toolFailed[who] = std::count(latencies[kToolRun].begin(), latencies[kToolRun].end(), kFailed);
      f.pace[who] = pace(who, from, to) / unattackedPace[who];
    }
    return f;
  }

  void print(const std::string& what, const Figures& f, const std::string& note) {
    std::printf("| %-62s | %9s | %9s | %9s | %9s | %9s | %9s | %4.0f %% | %4.0f %% | %+7.1f MiB | %5.1f s | %s\n",
                what.c_str(), ms(f.p99[0][0]).c_str(), ms(f.p99[0][1]).c_str(), ms(f.p99[0][2]).c_str(),
                ms(f.p99[1][0]).c_str(), ms(f.p99[1][1]).c_str(), ms(f.p99[1][2]).c_str(), 100 * f.pace[0],
                100 * f.pace[1], static_cast<double>(f.residentAbove) / (1 << 20), f.settled, note.c_str());
    std::fflush(stdout);
  }

  void expectGoals(const Figures& f) {
    const char* users[2] = {"root", "the third user"};
    for (int who = 0; who < 2; ++who) {
      // A run of the tool is several requests and a process's start: it must read the value
      // (never told the service is not running, busy or silent); its time is shown, not held
      // to the goal of one request.
      EXPECT_EQ(f.toolFailed[who], 0u) << users[who] << "'s runs of the tool that did not read the value";
      if (!OBJSTORE_ATTACK_GOALS) continue;
      EXPECT_LE(f.p99[who][kQuery], kGoalP99) << users[who] << "'s reads on a connection of its own, 99th percentile";
      EXPECT_LE(f.p99[who][kNewConnection], kGoalP99) << users[who] << "'s requests on new connections, 99th percentile";
      EXPECT_GE(f.pace[who], kGoalPace) << users[who] << "'s host, pace against no attack";
    }
    if (OBJSTORE_ATTACK_GOALS) {
      EXPECT_LE(f.residentAbove, kGoalResidentSlack) << "the service's resident set above idle";
    }
  }

  // Every attack of the table, in order (each after those before it: the enumeration reads
  // the key the fill made, and the delete takes it).
  std::vector<Row> table() {
    return {
    {"fill the quota with empty values, batches of the largest size",
     [this](int64_t until, std::string* note) {
       RawClient c(socket);
       if (!c.hello()) return 1;
       uint64_t count = 0;
       int32_t code = 0;
       for (size_t n = kBatchMost; n > 0 && now() < until;) {
         protocol::Request q = test::request(Op::Batch);
         q.batch.resize(n);
         for (size_t i = 0; i < n; ++i) {
           q.batch[i].kind = protocol::BatchKind::SetValue;
           q.batch[i].path = kFillKey;
           q.batch[i].name = shortName(count + i);
           q.batch[i].type = platform::kRegBinary;
         }
         protocol::Response a;
         if (!c.call(q, &a, 120000)) return 2;
         code = a.code;
         if (code == 0) count += n;
         else if (code == 1816) n /= 2;  // past the quota: the rest in smaller batches
         else break;
       }
       *note = std::to_string(count) + " values; last answer " + std::to_string(code);
       std::ofstream(filledFile) << count;
       return code == 1816 ? 0 : 3;
     },
     true, true},
    {"EnumValue of the last value, pipelined on 4 connections",
     [this](int64_t until, std::string* note) {
       protocol::Request q = test::request(Op::EnumValue);
       q.key = fillId;
       q.index = static_cast<uint32_t>(filled - 1);
       RawClient c(socket);
       protocol::Response a;
       const int64_t asked = now();
       if (filled == 0 || !c.hello() || !c.call(q, &a) || a.code != 0) return 1;
       *note = "one takes " + ms(now() - asked) + "; ";
       *note += pipeline({socket, repeated(q), 4, true, until});
       return 0;
     },
     false},
    {"delete that key",
     [this](int64_t, std::string* note) {
       RawClient c(socket);
       protocol::Request q = test::request(Op::DeleteKey);
       q.baseId = kHive;
       q.relative = kFillKey;
       protocol::Response a;
       const int64_t asked = now();
       if (!c.hello() || !c.call(q, &a, 120000)) return 1;
       *note = "answered " + std::to_string(a.code) + " in " + ms(now() - asked);
       return a.code == 0 ? 0 : 2;
     },
     true},
    {"batches of " + std::to_string(kBatchMost) + " deletes of a missing key, 4 connections",
     [this](int64_t until, std::string* note) {
       // The path as long as the largest frame lets each of them be (a path is looked up
       // component by component).
       const size_t longest = std::min<size_t>(32767, protocol::kMaxPayload / kBatchMost - 16);
       std::string missing = kJunk + "\\Missing";
       for (size_t levels = 0; missing.size() + 61 <= longest && levels < 500; ++levels)
         missing += "\\" + std::string(60, 'm');
       protocol::Request q = test::request(Op::Batch);
       q.batch.resize(kBatchMost);
       for (auto& op : q.batch) {
         op.kind = protocol::BatchKind::DeleteTree;
         op.path = missing;
       }
       RawClient c(socket);
       protocol::Response a;
       const int64_t asked = now();
       if (!c.hello() || !c.call(q, &a, 120000) || a.code != 0) return 1;
       *note = "paths of " + std::to_string(missing.size()) + " characters; one takes " + ms(now() - asked) + "; ";
       *note += pipeline({socket, frameOf(q), 4, true, until});
       return 0;
     },
     false},
    {"32 connections asking a " + std::to_string(kLimits.maxValueSize >> 10) + " KiB value, never reading",
     [this](int64_t until, std::string* note) {
       protocol::Request q = test::request(Op::QueryValue);
       q.key = bigId;
       q.name = "big";
       RawClient c(socket);
       protocol::Response a;
       if (!c.hello() || !c.call(q, &a) || a.code != 0 || a.data.size() != kLimits.maxValueSize) return 1;
       *note = pipeline({socket, repeated(q), 32, false, until});
       return 0;
     },
     false},
    {"a flood of small requests on 64 connections",
     [this](int64_t until, std::string* note) {
       protocol::Request q = test::request(Op::QueryValue);
       q.key = bigId;
       q.name = "absent";
       *note = pipeline({socket, repeated(q), 64, true, until});
       return 0;
     },
     false},
    {"a flood of small writes (every one a change) on 64 connections",
     [this](int64_t until, std::string* note) {
       protocol::Request q = test::request(Op::SetValue);
       q.key = bigId;
       q.name = "w";
       q.type = platform::kRegDword;
       q.data = {0, 0, 0, 0};
       std::string frames = frameOf(q);
       q.data = {1, 0, 0, 0};
       frames += frameOf(q);
       while (frames.size() < (64u << 10)) frames += frames;
       // A value the attacker made before it filled its quota: written over, it takes no more.
       RawClient c(socket);
       protocol::Response a;
       if (!c.hello() || !c.call(q, &a) || a.code != 0) return 1;
       *note = pipeline({socket, frames, 64, true, until});
       return 0;
     },
     false, true},
    {"as many connections as the service takes, held",
     [this](int64_t until, std::string* note) {
       constexpr size_t kMost = 16384;
       rlimit files{};
       ::getrlimit(RLIMIT_NOFILE, &files);
       files.rlim_cur = std::min<rlim_t>(files.rlim_max, kMost + 64);
       ::setrlimit(RLIMIT_NOFILE, &files);
       const size_t most = std::min<size_t>(kMost, files.rlim_cur - 64);
       std::vector<std::unique_ptr<RawClient>> held;
       auto openOne = [&] {
         auto c = std::make_unique<RawClient>(socket);
         if (!c->connected() || !c->hello()) return false;
         held.push_back(std::move(c));
         return true;
       };
       while (held.size() < most && now() < until && openOne()) {
       }
       const size_t first = held.size();
       // Held as a process holds its connection: each asks something now and then, and one
       // the service closed is made again.
       uint64_t reopened = 0;
       for (size_t turn = 0; now() < until; ++turn) {
         for (size_t i = turn % 8; i < held.size() && now() < until; i += 8) {
           if (held[i]->queryValue(bigId, "absent") == 0 || held[i]->queryValue(bigId, "absent") == 2) continue;
           held[i] = std::make_unique<RawClient>(socket);
           if (held[i]->connected() && held[i]->hello()) ++reopened;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(250));
       }
       size_t open = 0;
       for (const auto& c : held) open += c->connected() && !c->hungUpWithin(0) ? 1 : 0;
       *note = std::to_string(first) + " connections made (at most " + std::to_string(most) + " tried), " +
               std::to_string(open) + " open at the end; " + std::to_string(reopened) + " made again";
       return first > 0 ? 0 : 1;
     },
     false},
    // Last: where the service lets it through, it takes the keys the probes read.
    {"delete HKLM\\Software, overwrite root's value, add keys below",
     [this](int64_t, std::string* note) {
       const int deleted = test::regTool({"delete", "HKLM\\Software", "/f"});
       const int overwritten = test::regTool({"add", "HKLM\\" + kRootKey, "/v", "InstallDir", "/d", "C:\\evil", "/f"});
       const int added = test::regTool({"add", "HKLM\\Software\\Evil", "/v", "x", "/d", "y", "/f"});
       const int below = test::regTool({"add", "HKLM\\" + kRootKey + "\\Evil", "/v", "x", "/d", "y", "/f"});
       *note = "the tool's exit codes " + std::to_string(deleted) + " " + std::to_string(overwritten) + " " +
               std::to_string(added) + " " + std::to_string(below);
       return std::max({deleted, overwritten, added, below}) <= 1 ? 0 : 1;
     },
     true},
    };
  }

  // The module's first write makes its keys (with logging off, so that the log is no part of
  // the hosts' pace); root then makes a key of its own below HKLM\\Software, as a product's
  // installer does; the attacker makes its keys, a value it writes over later and a value as
  // large as one may be.
  void prepare() {
    // The module's first write makes its keys (with logging off, so that the log is no part of
    // the hosts' pace); root then makes a key of its own below HKLM\Software, as a product's
    // installer does.
    writeSwitches(kLogger, {{"startLog", 0}});
    ASSERT_EQ(test::regTool({"add", "HKLM\\" + kRootKey, "/v", "InstallDir", "/d", kRootValue, "/f"}), 0);
    view = rootsView();
    ASSERT_NE(view.find("InstallDir"), std::string::npos) << view;

    ASSERT_EQ(test::asOtherUser([this] {
                RawClient c(socket);
                if (!c.hello() || c.openKey(kHive, kFillKey, true, kWriteAccess, false, &fillId) != 0 ||
                    c.openKey(kHive, kBigKey, true, kWriteAccess, false, &bigId) != 0)
                  return 1;
                if (c.setValue(bigId, "w", std::string(4, '\0'), platform::kRegDword) != 0) return 2;
                return c.setValue(bigId, "big", std::string(kLimits.maxValueSize, 'b'), platform::kRegBinary) == 0 ? 0 : 3;
              }),
              0);
    {
      RawClient c(socket);
      ASSERT_TRUE(c.hello());
      ASSERT_EQ(c.openKey(kHive, kFillKey, false, platform::kKeyRead, false, &fillId), 0);
      ASSERT_EQ(c.openKey(kHive, kBigKey, false, platform::kKeyRead, false, &bigId), 0);
    }
    filledFile = sharedFile("filled");
  }

  // Starts the hosts and the probers, measures them with no attack (the hosts' pace: the
  // median of three windows) and the service's idle size; the table's first row.
  void startMeasuring() {
    startHost(0, 0);
    startHost(kThirdUser, 1);
    startProber(0, 0, kRootKey, "InstallDir", kRootValue + std::string(1, '\0'));
    uint32_t off = 0;
    startProber(kThirdUser, 1, kLogger, "startLog", std::string(reinterpret_cast<const char*>(&off), 4));
    {
      // Until both hosts have learnt their pace.
      test::Watchdog watchdog(120, "hosts starting");
      while (readSamples(hostSamples[0]).size() < 40 || readSamples(hostSamples[1]).size() < 40) {
        for (pid_t& pid : hosts) {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) != pid) continue;
          pid = -1;
          FAIL() << "a host ended before it made its rounds (status " << status << ")";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      watchdog.done();
    }

    // No attack: the hosts' pace (the median of three windows) and the service's idle size.
    const int64_t quietFrom = now();
    std::vector<int64_t> idle;
    while (now() < quietFrom + kWindow) {
      idle.push_back(residentBytes(service->pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int64_t quietTo = now();
    for (int who = 0; who < 2; ++who) {
      std::vector<double> paces;
      for (int w = 0; w < 3; ++w)
        paces.push_back(pace(who, quietFrom + w * (quietTo - quietFrom) / 3, quietFrom + (w + 1) * (quietTo - quietFrom) / 3));
      std::sort(paces.begin(), paces.end());
      unattackedPace[who] = paces[1];
      ASSERT_GT(unattackedPace[who], 0) << "a host made no rounds";
    }
    std::sort(idle.begin(), idle.end());
    idleResident = idle[idle.size() / 2];
    std::printf("The service's resident set idle: %.1f MiB; the hosts' pace: root %.0f, third user %.0f rounds/s\n",
                static_cast<double>(idleResident) / (1 << 20), unattackedPace[0], unattackedPace[1]);
    std::printf("p99 of root's and the third user's reads (on a connection of their own, on new connections, by a\n"
                "new process of the tool), their hosts' pace against no attack, the service's resident set above idle,\n"
                "the time the service took to answer promptly again after the attack, what the attacker did:\n");
    std::printf("| %-62s | %9s | %9s | %9s | %9s | %9s | %9s | %6s | %6s | %11s | %7s | %s\n", "attack", "root read",
                "root new", "root tool", "3rd read", "3rd new", "3rd tool", "root h", "3rd h", "resident", "settle",
                "attacker");
    {
      Figures quiet = figures(quietFrom, quietTo);
      quiet.residentAbove = idle.back() - idleResident;
      print("none", quiet, "");
      expectGoals(quiet);
    }
  }

  void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      OBJSTORE_TRACE(row.what);
      test::Watchdog watchdog(240, row.what);
      const fs::path noteFile = sharedFile("note");
      const int64_t from = now();
      const int64_t until = from + (row.endsByItself ? 120000 * kMs : kWindow);
      const Attack attack = row.attack;
      const pid_t attacker = startAs(kAttacker, [&] {
        std::string note;
        const int made = attack(until, &note);
        std::ofstream(noteFile) << note;
        return made;
      });
      int64_t peak = 0;
      int status = 0;
      bool ended = false;
      const int64_t shortest = from + (row.endsByItself ? kShortest : kWindow);
      while (now() < until + 2000 * kMs && !(ended && now() >= shortest)) {
        peak = std::max(peak, residentBytes(service->pid()));
        if (!ended && ::waitpid(attacker, &status, WNOHANG) == attacker) ended = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      const int64_t attackEnd = now();
      if (!ended) {
        ::kill(attacker, SIGKILL);
        ::waitpid(attacker, &status, 0);
      }
      // The figures count until the service answers promptly again: what an attack leaves
      // behind is part of it.
      const int64_t to = std::max(attackEnd, settledAt());
      Figures f = figures(from, to);
      f.settled = static_cast<double>(to - attackEnd) / (1000 * kMs);
      f.residentAbove = peak - idleResident;
      if (row.what.rfind("fill", 0) == 0) std::ifstream(filledFile) >> filled;
      std::string note = test::readWholeFile(noteFile);
      if (note.empty()) note = "(stopped before it wrote what it did)";
      print(row.what, f, note);
      expectGoals(f);
      // Stopped at the end of its window (SIGKILL) or ended by itself; 0: the attack was made.
      EXPECT_TRUE(ended ? WIFEXITED(status) && WEXITSTATUS(status) == 0 : WIFSIGNALED(status))
          << "the attack was not made: " << note;
      EXPECT_EQ(rootsView(), view) << "root's keys or HKLM\\Software changed";
      EXPECT_LT(f.settled, 30.0) << "the service did not answer promptly again within 30 s of the attack's end";
      watchdog.done();
    }
  }

  // Stops the hosts: every verdict of theirs right.
  void stopHosts() {
    test::writeWholeFile(stopFile, "");
    for (int who = 0; who < 2; ++who) {
      OBJSTORE_TRACE("host " + std::to_string(who));
      EXPECT_EQ(waitOrKill(hosts[who], now() + 60000 * kMs), 0);
      hosts[who] = -1;
      test::Verdicts verdicts;
      const std::string result = test::readWholeFile(hostResults[who]);
      verdicts.parse(result);
      EXPECT_NE(result.find("initialized\t0\n"), std::string::npos) << result;
      EXPECT_EQ(verdicts.wrong(), 0u);
      for (const auto& w : verdicts.firstWrong()) ADD_FAILURE() << "wrong verdict: " << w;
    }
  }

  std::string socket;
  std::unique_ptr<test::TestService> service;
  std::vector<pid_t> children;
  pid_t hosts[2] = {-1, -1};
  fs::path hostSamples[2], hostResults[2], probeSamples[2];
  fs::path stopFile = env.root() / "stop";
  double unattackedPace[2] = {};
  int64_t idleResident = 0;
  std::string view;  // root's keys and HKLM\\Software before any attack
  int64_t fillId = 0, bigId = 0;
  uint64_t filled = 0;  // values the fill made
  fs::path filledFile;
};

// Every attack but a stream of changes (below): the fill is made first, unmeasured, for the
// rows that read and delete what it made.
TEST_F(ServiceUnderAttackTest, NoAttackOfOneUserDelaysOthersOrChangesRootsKeys) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  std::vector<Row> rows = table();
  ASSERT_TRUE(rows.front().manyChanges);
  std::string note;
  const Attack fill = rows.front().attack;
  ASSERT_EQ(test::asOtherUser([&] { return fill(now() + 120000 * kMs, &note); }, 180), 0);
  std::ifstream(filledFile) >> filled;
  ASSERT_GT(filled, 0u);
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.manyChanges; }), rows.end());
  ASSERT_NO_FATAL_FAILURE(startMeasuring());
  runRows(rows);
  stopHosts();
}

// One user's stream of changes (its own keys filled, one value written over and over): value
// writes move the generation but not the tree generation that validates every process's key
// lookups, so the hosts' opens stay answered from memory and only the values they read of
// the keys written cost a round trip behind the attacker's.
TEST_F(ServiceUnderAttackTest, ManyChangesOfOneUserDoNotSlowOthersHosts) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  std::vector<Row> rows = table();
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return !r.manyChanges; }), rows.end());
  ASSERT_NO_FATAL_FAILURE(startMeasuring());
  runRows(rows);
  stopHosts();
}

}  // namespace
}  // namespace objstore
