// The registry service driven through a raw socket client: who may change what, the
// per-uid limits and the bound on a batch, cut-offs of bad peers while others are served,
// the generation page (and its death), lock files, and a service killed in the middle of a
// batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <csignal>
#include <cstring>
#include <iterator>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "ServiceFixture.h"
#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryStore.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

namespace fs = std::filesystem;
using namespace test;
using protocol::Op;
using protocol::Request;
using protocol::Response;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One word of the page (0 when it cannot be mapped).
uint64_t wordOf(int pageFd, size_t word) {
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, pageFd, 0);
  if (map == MAP_FAILED) return 0;
  const uint64_t value = __atomic_load_n(static_cast<const uint64_t*>(map) + word, __ATOMIC_ACQUIRE);
  ::munmap(map, 4096);
  return value;
}

uint64_t generationOf(int pageFd) { return wordOf(pageFd, protocol::kGenerationWord); }
uint64_t treeOf(int pageFd) { return wordOf(pageFd, protocol::kTreeWord); }

TEST_F(ServiceTest, TheGenerationPageIsSealedAndReadOnlyForClients) {
  RawClient c(service.socket());
  int page = -1;
  ASSERT_TRUE(c.hello(&page));
  struct stat st {};
  ASSERT_EQ(::fstat(page, &st), 0);
  EXPECT_GE(st.st_size, 8);
  const int seals = ::fcntl(page, F_GET_SEALS);
  EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL);
  EXPECT_NE(generationOf(page), 0u);
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, page, 0), MAP_FAILED);
  void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, page, 0);
  ASSERT_NE(map, MAP_FAILED);
  EXPECT_NE(::mprotect(map, 4096, PROT_READ | PROT_WRITE), 0);
  ::munmap(map, 4096);
  EXPECT_LT(::pwrite(page, "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(page, 0), 0);
  // Reopened for writing through /proc: the seal still refuses every write.
  const int again = ::open(("/proc/self/fd/" + std::to_string(page)).c_str(), O_RDWR);
  if (again >= 0) {
    EXPECT_LT(::pwrite(again, "x", 1, 0), 0);
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, again, 0), MAP_FAILED);
    ::close(again);
  }
  ::close(page);
}

// A service that stops in order marks its page dead, so that every client still holding
// the page knows its connection and what it remembers are stale.
TEST_F(ServiceTest, AServiceStoppedInOrderMarksItsPageDead) {
  for (int sig : {SIGTERM, SIGINT}) {
    OBJSTORE_TRACE(sig);
    RawClient c(service.socket());
    int page = -1;
    ASSERT_TRUE(c.hello(&page));
    EXPECT_NE(generationOf(page), protocol::kPageDead);
    const int status = service.stop(sig);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(generationOf(page), protocol::kPageDead);
    ::close(page);
    ASSERT_TRUE(service.start()) << service.log();
  }
}

// The generation moves on every change; the tree generation only on a change to the key
// tree, so that value writes leave every process's key lookups standing.
TEST_F(ServiceTest, TheGenerationMovesOnEveryChangeAndTheTreeGenerationOnChangesToKeys) {
  RawClient c(service.socket());
  int page = -1;
  ASSERT_TRUE(c.hello(&page));
  EXPECT_EQ(wordOf(page, protocol::kTreeMarkerWord), protocol::kTreeMarker);
  int64_t key = 0;
  ASSERT_EQ(c.openKey(kRoot, "Software\\Gen", true, kWrite, true, &key), 0);
  ASSERT_EQ(c.setValue(key, "v", "1"), 0);
  auto batchOf = [](std::initializer_list<protocol::BatchKind> kinds, const std::string& path,
                    const std::string& name = "") {
    Request q = request(Op::Batch);
    for (protocol::BatchKind kind : kinds) {
      q.batch.emplace_back();
      q.batch.back().kind = kind;
      q.batch.back().path = path;
      q.batch.back().name = name;
    }
    return q;
  };
  using Kind = protocol::BatchKind;
  auto open = [&](const std::string& path, bool create) {
    Request q = request(Op::OpenKey);
    q.baseId = kRoot;
    q.relative = path;
    q.create = create;
    q.access = kWrite;
    return q;
  };
  Request set = request(Op::SetValue);
  set.key = key;
  set.name = "v";
  set.data = {2};
  Request query = request(Op::QueryValue);
  query.key = key;
  query.name = "v";
  Request missingValue = request(Op::DeleteValue);
  missingValue.key = key;
  missingValue.name = "none";
  Request enumerate = request(Op::EnumValue);
  enumerate.key = key;
  Request del = request(Op::DeleteValue);
  del.key = key;
  del.name = "v";
  Request delKey = request(Op::DeleteKey);
  delKey.baseId = kRoot;
  delKey.relative = "Software\\Gen\\Sub";
  const struct {
    const char* what;
    Request q;
    int32_t code;
    bool changes;
    bool changesKeys;
  } steps[] = {
      {"query", query, 0, false, false},
      {"enumerate", enumerate, 0, false, false},
      {"open an existing key with create", open("Software\\Gen", true), 0, false, false},
      {"open a missing key", open("Software\\Nothing", false), 2, false, false},
      {"delete a missing value", missingValue, 2, false, false},
      {"a batch that deletes a missing tree", batchOf({Kind::DeleteTree}, "Software\\None"), 0, false, false},
      {"a batch that fails", batchOf({Kind::SetValue}, "Software\\None", "v"), 2, false, false},
      {"a batch that would make a key and fails", batchOf({Kind::CreateKey, Kind::DeleteValue}, "Software\\Gen\\F", "v"),
       2, false, false},
      {"set a value", set, 0, true, false},
      {"a batch that sets and deletes values", batchOf({Kind::SetValue, Kind::DeleteValue}, "Software\\Gen", "w"), 0,
       true, false},
      {"create a key", open("Software\\Gen\\Sub", true), 0, true, true},
      {"delete a key", delKey, 0, true, true},
      {"delete a value", del, 0, true, false},
      {"a batch that creates a key", batchOf({Kind::CreateKey}, "Software\\Gen\\B"), 0, true, true},
      {"a batch that creates a key and writes it", batchOf({Kind::CreateKey, Kind::SetValue}, "Software\\Gen\\C", "v"), 0,
       true, true},
      {"a batch that deletes a tree", batchOf({Kind::DeleteTree}, "Software\\Gen\\B"), 0, true, true},
  };
  for (const auto& step : steps) {
    OBJSTORE_TRACE(step.what);
    const uint64_t before = generationOf(page), treeBefore = treeOf(page);
    Response a;
    ASSERT_TRUE(c.call(step.q, &a));
    EXPECT_EQ(a.code, step.code);
    if (step.changes) EXPECT_GT(generationOf(page), before);
    else EXPECT_EQ(generationOf(page), before);
    if (step.changesKeys) EXPECT_GT(treeOf(page), treeBefore);
    else EXPECT_EQ(treeOf(page), treeBefore);
  }
  ::close(page);
}

// Root makes the module's key for everyone and a private one (outside the everyone tree:
// keys made below an everyone key are everyone's); what another user may do.
TEST_F(ServiceTest, WhoMayChangeWhatFollowsTheKeysOwnerAndFlag) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the other user runs as uid 65534";
  {
    auto root = client();
    int64_t id = 0;
    ASSERT_EQ(root->openKey(kRoot, "Software\\Mod", true, kWrite, true, &id), 0);
    ASSERT_EQ(root->setValue(id, "shared", "x"), 0);
    ASSERT_EQ(root->openKey(kRoot, "Machine\\Private\\Sub", true, kWrite, false, &id), 0);
    ASSERT_EQ(root->setValue(id, "secret", "s"), 0);
  }
  const std::string socket = service.socket();
  auto rows = [socket]() -> int {
    RawClient c(socket);
    if (!c.hello()) return 100;
    int64_t mod = 0, priv = 0, sub = 0, made = 0;
    bool writable = false;
    int row = 0;
    auto expect = [&](bool ok) { return ok ? 0 : row; };
    // Everyone's key: opened for writing, written, a sub-key made (everyone's too).
    ++row; if (c.openKey(kRoot, "Software\\Mod", false, kWrite, false, &mod, &writable) != 0 || !writable) return row;
    ++row; if (c.setValue(mod, "mine", "1") != 0) return row;
    ++row; if (c.openKey(mod, "Made\\Deeper", true, kWrite, false, &made, &writable) != 0 || !writable) return row;
    // The private key: read, but neither opened for writing nor changed.
    ++row; if (c.openKey(kRoot, "Machine\\Private", false, kRead, false, &priv, &writable) != 0 || writable) return row;
    ++row; if (c.openKey(kRoot, "Machine\\Private", false, kWrite, false) != 5) return row;
    ++row; if (c.openKey(kRoot, "Machine\\Private", false, 0x10000000u /* GENERIC_ALL */, false) != 5) return row;
    ++row; if (c.openKey(kRoot, "Machine\\Private\\New", true, kWrite, true) != 5) return row;
    ++row; if (c.openKey(priv, "Sub", false, kRead, false, &sub) != 0) return row;
    std::string data;
    ++row; if (c.queryValue(sub, "secret", &data) != 0 || data != "s") return row;
    // Each request is checked on its own, whatever the open asked for.
    ++row; if (c.setValue(sub, "secret", "stolen") != 5) return row;
    Request q = request(Op::DeleteValue);
    q.key = sub;
    q.name = "secret";
    Response a;
    ++row; if (!c.call(q, &a) || a.code != 5) return row;
    q = request(Op::DeleteKey);
    q.baseId = priv;
    q.relative = "Sub";
    ++row; if (!c.call(q, &a) || a.code != 5) return row;
    // A base path of someone else's word is not taken: the key is made below Mod, where the
    // caller may write, with the path the service knows for it.
    q = request(Op::OpenKey);
    q.baseId = mod;
    q.basePath = "Machine\\Private";
    q.relative = "Planted";
    q.create = true;
    q.access = kWrite;
    ++row; if (!c.call(q, &a) || a.code != 0 || a.fullPath != "Software\\Mod\\Planted") return row;
    q = request(Op::Batch);
    q.batch.resize(2);
    q.batch[0].kind = protocol::BatchKind::SetValue;
    q.batch[0].path = "Software\\Mod";
    q.batch[0].name = "fine";
    q.batch[1].kind = protocol::BatchKind::DeleteTree;
    q.batch[1].path = "Machine\\Private";
    ++row; if (!c.call(q, &a) || a.code != 5 || a.failedIndex != 1) return row;
    return expect(true);
  };
  EXPECT_EQ(asOtherUser(rows), 0) << "the row that failed (0: none)";
  auto root = client();
  int64_t sub = 0, mod = 0;
  std::string data;
  ASSERT_EQ(root->openKey(kRoot, "Machine\\Private\\Sub", false, kRead, false, &sub), 0);
  EXPECT_EQ(root->queryValue(sub, "secret", &data), 0);
  EXPECT_EQ(data, "s");
  ASSERT_EQ(root->openKey(kRoot, "Software\\Mod", false, kRead, false, &mod), 0);
  EXPECT_EQ(root->queryValue(mod, "mine", &data), 0);
  EXPECT_EQ(root->queryValue(mod, "fine"), 2);  // the failed batch left nothing
  EXPECT_EQ(root->openKey(kRoot, "Machine\\Private\\Planted", false, kRead), 2);
  // Root may change anything, its own private key as the other user's.
  EXPECT_EQ(root->setValue(sub, "secret", "t"), 0);
  int64_t made = 0;
  ASSERT_EQ(root->openKey(kRoot, "Software\\Mod\\Made\\Deeper", false, kWrite, false, &made), 0);
  EXPECT_EQ(root->setValue(made, "v", "root"), 0);
  // A third user may write what the other user made below the module's key: everyone's.
  const std::string path = "Software\\Mod\\Made\\Deeper";
  EXPECT_EQ(asUser(4242, [socket, path] {
              RawClient c(socket);
              int64_t id = 0;
              bool writable = false;
              if (!c.hello() || c.openKey(kRoot, path, false, kWrite, false, &id, &writable) != 0 || !writable) return 1;
              return c.setValue(id, "third", "3") == 0 ? 0 : 2;
            }),
            0);
}

// What a key's security answers: who made it (root's processes as 0) and whether every
// user may write it, as the rights the service applies follow them.
TEST_F(ServiceTest, AKeysSecurityNamesItsMakerAndWhetherEveryUserMayWriteIt) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the other user runs as uid 65534";
  auto root = client();
  int64_t shared = 0, priv = 0, planted = 0;
  ASSERT_EQ(root->openKey(kRoot, "Software\\Mod", true, kWrite, true, &shared), 0);
  ASSERT_EQ(root->openKey(kRoot, "Machine\\Private", true, kWrite, false, &priv), 0);
  const std::string socket = service.socket();
  ASSERT_EQ(asOtherUser([socket] {
              RawClient c(socket);
              return c.hello() && c.openKey(kRoot, "Software\\Mod\\Planted", true, kWrite) == 0 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(root->openKey(kRoot, "Software\\Mod\\Planted", false, kRead, false, &planted), 0);
  struct Case {
    const char* name;
    int64_t key;
    int32_t code;
    uint32_t owner;
    bool everyone;
  } cases[] = {
      {"the root", kRoot, 0, 0, false},
      {"root's, every user's", shared, 0, 0, true},
      {"root's alone", priv, 0, 0, false},
      {"the other user's, below an every-user key", planted, 0, kOtherUser, true},
      {"no such key", priv + 1000, platform::kErrorKeyDeleted, 0, false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.name);
    Request q = request(Op::KeySecurity);
    q.key = c.key;
    Response a;
    ASSERT_TRUE(root->call(q, &a));
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.owner, c.owner);
    EXPECT_EQ(a.everyone, c.everyone);
  }
}

std::string big(size_t n) { return std::string(n, 'b'); }

// One batch creating the keys prefix<from> .. prefix<to - 1>; answers its code (-1 when the
// exchange failed).
int32_t createKeys(RawClient& c, const std::string& prefix, size_t from, size_t to, Response* answer = nullptr) {
  Request batch = request(Op::Batch);
  for (size_t i = from; i < to; ++i) {
    protocol::BatchOperation op;
    op.kind = protocol::BatchKind::CreateKey;
    op.path = prefix + std::to_string(i);
    batch.batch.push_back(std::move(op));
  }
  Response a;
  if (!c.call(batch, &a, 60000)) return -1;
  if (answer) *answer = a;
  return a.code;
}

TEST_F(ServiceTest, LimitsAreAnswered1816AndChangeNothing) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the limited user runs as uid 65534";
  auto root = client();
  int64_t mod = 0;
  ASSERT_EQ(root->openKey(kRoot, "Software\\Mod", true, kWrite, true, &mod), 0);
  // The value size holds for root too.
  EXPECT_EQ(root->setValue(mod, "big", big((1u << 20) + 1)), 1816);
  EXPECT_EQ(root->queryValue(mod, "big"), 2);
  EXPECT_EQ(root->setValue(mod, "big", big(1u << 20)), 0);
  const std::string socket = service.socket();
  EXPECT_EQ(asOtherUser([socket, mod]() -> int {
              RawClient c(socket);
              if (!c.hello()) return 100;
              // 16 MiB of values and names: fifteen values of 1 MiB fit, the sixteenth with its
              // name does not.
              for (int i = 0; i < 15; ++i)
                if (c.setValue(mod, "v" + std::to_string(i), big(1u << 20)) != 0) return 1;
              if (c.setValue(mod, "v15", big(1u << 20)) != 1816) return 2;
              if (c.queryValue(mod, "v15") != 2) return 3;
              // Freeing some makes room again.
              Request del = request(Op::DeleteValue);
              del.key = mod;
              del.name = "v0";
              Response a;
              if (!c.call(del, &a) || a.code != 0) return 4;
              if (c.setValue(mod, "v15", big(1u << 20)) != 0) return 5;
              // 10,000 keys: 9,999 in batches, then one of two fails at its second and
              // leaves neither.
              for (size_t from = 0; from < 9999; from += protocol::kMaxBatchOperations)
                if (createKeys(c, "Software\\Mod\\K", from, std::min<size_t>(9999, from + protocol::kMaxBatchOperations)) != 0)
                  return 6;
              if (createKeys(c, "Software\\Mod\\K", 9999, 10001, &a) != 1816 || a.failedIndex != 1) return 7;
              if (c.openKey(kRoot, "Software\\Mod\\K9999", false, kRead) != 2) return 8;
              if (createKeys(c, "Software\\Mod\\K", 9999, 10000) != 0) return 9;
              if (c.openKey(kRoot, "Software\\Mod\\One\\More", true, kWrite) != 1816) return 10;
              return 0;
            }, 120),
            0);
  // Full paths count too: deep chains of long names reach the bytes long before the keys.
  EXPECT_EQ(asUser(4242, [socket, mod]() -> int {
              RawClient c(socket);
              if (!c.hello()) return 100;
              const std::string part(250, 'p');
              for (int chain = 0; chain < 12; ++chain) {
                std::string path = "c" + std::to_string(chain);
                for (int level = 0; level < 125; ++level) path += "\\" + part;
                const int32_t code = c.openKey(mod, path, true, kWrite);
                if (code == 1816) return chain >= 6 && chain <= 8 ? 0 : 10 + chain;
                if (code != 0) return 2;
              }
              return 1;
            }, 120),
            0);
  // Root is held to no count.
  for (size_t from = 0; from < 10001; from += protocol::kMaxBatchOperations)
    ASSERT_EQ(createKeys(*root, "Software\\Root\\K", from, std::min<size_t>(10001, from + protocol::kMaxBatchOperations)), 0);
  EXPECT_EQ(root->openKey(kRoot, "Software\\Root\\K10000", false, kRead), 0);
}

// Every request is bounded work, root's too: a batch past the bound is answered 1816 at the
// first operation past it and changes nothing; one at the bound is applied.
TEST_F(ServiceTest, ABatchPastTheBoundIsAnswered1816AndChangesNothing) {
  auto root = client();
  Response a;
  EXPECT_EQ(createKeys(*root, "Software\\Bound\\K", 0, protocol::kMaxBatchOperations + 1, &a), 1816);
  EXPECT_EQ(a.failedIndex, protocol::kMaxBatchOperations);
  EXPECT_EQ(root->openKey(kRoot, "Software\\Bound\\K0", false, kRead), 2);
  EXPECT_EQ(createKeys(*root, "Software\\Bound\\K", 0, protocol::kMaxBatchOperations), 0);
  EXPECT_EQ(root->openKey(kRoot, "Software\\Bound\\K0", false, kRead), 0);
  // The connection goes on being served.
  EXPECT_EQ(root->openKey(kRoot, "Software\\Bound", false, kRead), 0);
}

// Each way of misbehaving gets its connection closed; a good client is served meanwhile.
TEST_F(ServiceTest, APeerThatSendsGarbageOrStallsIsCutOffAndOthersAreServed) {
  auto good = client();
  int64_t key = 0;
  ASSERT_EQ(good->openKey(kRoot, "Software\\Cut", true, kWrite, true, &key), 0);
  ASSERT_EQ(good->setValue(key, "big", big(1u << 20)), 0);
  std::string garbageFrame = std::string("\x05\x00\x00\x00", 4) + "\x63zzzz";
  std::string tooLarge = std::string("\x01\x00\x81\x00", 4);  // 8.5 MiB announced
  std::string query;
  Request q = request(Op::QueryValue);
  q.key = key;
  q.name = "big";
  protocol::encodeRequest(q, &query);
  struct Case {
    const char* what;
    bool hello;
    std::string bytes;
    int cutWithinMs;
  };
  const std::vector<Case> cases = {
      {"a frame that does not decode", true, garbageFrame, 2000},
      {"a frame larger than the protocol allows", true, tooLarge, 2000},
      {"a request before Hello", false, query, 2000},
      {"a frame begun and never finished", true, std::string("\x10\x00", 2), 8000},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    RawClient bad(service.socket());
    ASSERT_TRUE(bad.connected());
    if (c.hello) {
      ASSERT_TRUE(bad.hello());
    }
    ASSERT_TRUE(bad.sendBytes(c.bytes));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(good->queryValue(key, "big"), 0);
    EXPECT_TRUE(bad.closedWithin(c.cutWithinMs));
    if (c.cutWithinMs > 5000) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    EXPECT_EQ(good->queryValue(key, "big"), 0);
  }
}

// Requests sent far faster than they are answered, answers never read: what waits is held
// in the socket, not in the service, and the service serves others meanwhile.
TEST_F(ServiceTest, AFloodOfSmallRequestsIsHeldInTheSocketNotInTheService) {
  auto good = client();
  int64_t key = 0;
  ASSERT_EQ(good->openKey(kRoot, "Software\\Flood", true, kWrite, true, &key), 0);
  Request q = request(Op::QueryValue);
  q.key = key;
  q.name = "missing";
  std::string one;
  protocol::encodeRequest(q, &one);
  std::string burst;
  while (burst.size() < (4u << 20)) burst += one;
  const long before = statusKib(service.pid(), "VmHWM");
  RawClient flood(service.socket());
  ASSERT_TRUE(flood.hello());
  std::thread sender([&] {
    for (int i = 0; i < 64 && flood.sendBytes(burst); ++i) {
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(good->queryValue(key, "missing"), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::shutdown(flood.fd(), SHUT_RDWR);
  sender.join();
  EXPECT_EQ(good->queryValue(key, "missing"), 2);
#ifndef OBJSTORE_SANITIZED
  EXPECT_LT(statusKib(service.pid(), "VmHWM") - before, 64 * 1024) << "KiB more at the peak than before the flood";
#else
  (void)before;
#endif
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// With few descriptors to have, the service holds fewer connections, keeps enough for its
// store and does not spin: each newcomer past the limit displaces an idle connection, which
// is told to reconnect.
TEST_F(ServiceTest, WithFewDescriptorsNewConnectionsDisplaceIdleOnesAndTheStoreKeepsWorking) {
  service.stop(SIGKILL);
  ASSERT_TRUE(service.start(80)) << service.log();  // room for 16 connections
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 28; ++i) held.push_back(std::make_unique<RawClient>(service.socket()));
  const long before = cpuTicks(service.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(cpuTicks(service.pid()) - before, 50) << "ticks used in 2 s with every connection taken";
  int toldToReconnect = 0;
  for (auto& c : held) toldToReconnect += c->unsolicited(100) == protocol::kAnswerReconnect;
  EXPECT_EQ(toldToReconnect, 12);
  EXPECT_TRUE(held.back()->hello());
  EXPECT_EQ(held.back()->openKey(kRoot, "Software", true, kWrite, true), 0);
  held.clear();
  auto again = client();
  EXPECT_EQ(again->openKey(kRoot, "Software", false, kRead), 0);
}

TEST_F(ServiceTest, LockFilesAreMadeForEveryoneAndOnlyUnderAPlainName) {
  auto c = client();
  auto lock = [&](const std::string& name) {
    Request q = request(Op::CreateLockFile);
    q.fileName = name;
    Response a;
    return c->call(q, &a) ? a.code : -1;
  };
  const fs::path dir = service.locks();
  EXPECT_EQ(lock("objstore-lock.a"), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "objstore-lock.a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(lock("objstore-lock.a"), 0);  // there already, as it was made
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                  std::string("../escape"), std::string(256, 'n'), std::string("a\0b", 3)})
    EXPECT_EQ(lock(name), 87) << name;
  EXPECT_EQ(lock(std::string(255, 'n')), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (dir / "link").c_str()), 0);
  ASSERT_EQ(::link((dir / "objstore-lock.a").c_str(), (dir / "second").c_str()), 0);
  for (const char* planted : {"fifo", "link", "second"}) EXPECT_EQ(lock(planted), 5) << planted;
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape"));
}

// A batch of many values, with the service killed while it applies it: afterwards the
// batch is there whole or not at all, and the service starts cleanly on the store.
TEST_F(ServiceTest, AServiceKilledMidBatchLeavesAllOrNothing) {
  const Request batch = valuesBatch("Software\\Batch", protocol::kMaxBatchOperations, 1900);
  std::string frame;
  ASSERT_TRUE(protocol::encodeRequest(batch, &frame));
  // How long the whole batch takes here.
  auto started = std::chrono::steady_clock::now();
  {
    auto c = client();
    Response a;
    ASSERT_TRUE(c->call(batch, &a, 60000));
    ASSERT_EQ(a.code, 0);
  }
  const auto whole = std::chrono::steady_clock::now() - started;
  int whole_seen = 0, none_seen = 0;
  for (int round = 0; round < 6; ++round) {
    OBJSTORE_TRACE(round);
    {
      auto c = client();
      Request del = request(Op::Batch);
      del.batch.resize(1);
      del.batch[0].kind = protocol::BatchKind::DeleteTree;
      del.batch[0].path = "Software\\Batch";
      Response a;
      ASSERT_TRUE(c->call(del, &a, 60000));
      ASSERT_EQ(a.code, 0);
      ASSERT_TRUE(c->sendBytes(frame));
      std::this_thread::sleep_for(whole * (round + 1) / 8);
      service.stop(SIGKILL);
    }
    ASSERT_TRUE(service.start()) << service.log();
    auto c = client();
    int64_t key = 0;
    const int32_t open = c->openKey(kRoot, "Software\\Batch", false, kRead, false, &key);
    size_t present = 0;
    if (open == 0)
      for (size_t i = 1; i < batch.batch.size(); i += 97) present += c->queryValue(key, "v" + std::to_string(i)) == 0;
    const size_t sampled = (batch.batch.size() - 1 + 96) / 97;
    EXPECT_TRUE(open == 2 || present == sampled) << "key " << open << ", " << present << " of " << sampled;
    (open == 2 ? none_seen : whole_seen) += 1;
  }
  EXPECT_GT(none_seen, 0) << "no kill came before the batch was committed";
  service.stop(SIGTERM);
  EXPECT_EQ(runService({"--check-store", service.store()}), 0);
}

TEST_F(ServiceTest, ACheckOfTheStoreTellsAStoreOfOursFromAnythingElse) {
  service.stop(SIGTERM);
  EXPECT_EQ(runService({"--check-store", service.store()}), 0);
  const fs::path other = env.root() / "other.db";
  std::ofstream(other) << std::string(8192, 'x');
  EXPECT_EQ(runService({"--check-store", other.string()}), 1);
  EXPECT_EQ(runService({"--check-store", (env.root() / "missing.db").string()}), 1);
  EXPECT_EQ(runService({"--check-store", env.root().string()}), 1);
  EXPECT_EQ(runService({"--help"}), 0);
  EXPECT_EQ(runService({"--version"}), 0);
  EXPECT_EQ(runService({"--no-such-switch"}), 2);
}

}  // namespace
}  // namespace objstore

namespace objstore {
namespace {

using namespace test;

int listeningSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return -1;
  return fd;
}

// Started by socket activation it serves the socket it was given and binds nothing; by
// hand it replaces a stale socket of its own and refuses anything else at its path.
// Idle time gives back the space of deleted data: the store file shrinks once the service
// has nothing else to do.
TEST_F(ServiceTest, SpaceOfDeletedDataIsGivenBackInIdleTime) {
  auto c = client();
  int64_t key = 0;
  ASSERT_EQ(c->openKey(kRoot, "Software\\Spent", true, kWrite, false, &key), 0);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(c->setValue(key, "v" + std::to_string(i), big(1u << 20)), 0);
  const auto full = fs::file_size(service.store());
  ASSERT_GT(full, 12u << 20);
  Request del = request(Op::DeleteKey);
  del.baseId = kRoot;
  del.relative = "Software\\Spent";
  Response a;
  ASSERT_TRUE(c->call(del, &a));
  ASSERT_EQ(a.code, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::file_size(service.store()) > full / 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(fs::file_size(service.store()), full / 4) << "bytes of " << full;
  EXPECT_EQ(c->openKey(kRoot, "Software\\Spent", false, kRead), 2);
}

// What the store put right when it opened goes to the service's log.
TEST_F(ServiceTest, WhatTheStoreMendedAtOpenIsLogged) {
  ASSERT_EQ(client()->openKey(kRoot, "Software", false, kRead), 0);
  service.stop(SIGTERM);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(service.store().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "UPDATE keys SET everyone = 1 WHERE path = 'Software'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(service.start()) << service.log();
  EXPECT_NE(service.log().find("objstored: HKLM\\Software:"), std::string::npos) << service.log();
}

TEST(ServiceStartTest, ItServesAnActivatedSocketOrBindsItsOwnPath) {
  Watchdog watchdog(120);
  TestEnvironment env;
  ServiceProcess paths(env.root() / "svc");  // directories and names only: never started
  const std::string activated = (env.root() / "activated.sock").string();
  const int listener = listeningSocket(activated);
  ASSERT_GE(listener, 0);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(listener, 3);  // without close-on-exec
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string unused = (env.root() / "unused.sock").string();
    ::execl(OBJSTORED, OBJSTORED, "--socket", unused.c_str(), "--store", paths.store().c_str(), "--locks",
            paths.locks().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  trackChild(pid, true);
  ::close(listener);
  bool served = false;
  for (int i = 0; i < 1000 && !served; ++i) {
    RawClient c(activated);
    served = c.connected() && c.hello();
    if (!served) ::usleep(10000);
  }
  EXPECT_TRUE(served);
  EXPECT_FALSE(fs::exists(env.root() / "unused.sock"));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  trackChild(pid, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(activated));  // the activated socket is the unit's, left in place

  // A stale socket of ours: replaced.
  ::close(listeningSocket(paths.socket()));
  ASSERT_TRUE(fs::exists(paths.socket()));
  {
    ServiceProcess service(env.root() / "svc");
    ASSERT_TRUE(service.start()) << service.log();
    struct stat st {};
    ASSERT_EQ(::lstat(service.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // A second service on the same path: refused while the first one answers.
    ServiceProcess other(env.root() / "svc2");
    EXPECT_EQ(runService({"--socket", service.socket(), "--store", other.store(), "--locks", other.locks()}), 1);
    RawClient c(service.socket());
    EXPECT_TRUE(c.hello());
    const int status = service.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(service.socket()));  // removed on the way out
  }
  // Anything else at the path: refused and left alone.
  std::ofstream(paths.socket()) << "mine";
  EXPECT_EQ(runService({"--socket", paths.socket(), "--store", paths.store(), "--locks", paths.locks()}), 1);
  EXPECT_EQ(readFile(paths.socket()), "mine");
}

}  // namespace
}  // namespace objstore
