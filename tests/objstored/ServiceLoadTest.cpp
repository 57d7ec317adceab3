// The service under load: 16 processes of 8 threads each read and write through it (one
// connection per process, shared by its threads, as the platform's client does) while
// another process applies a large batch; every operation succeeds and every answered write
// is there afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServiceFixture.h"

namespace objstore {
namespace {

using namespace test;
using protocol::Op;
using protocol::Request;
using protocol::Response;

// Forks traffic processes and one bulk import against the fixture's service and judges them by
// exit status: 0 for success, otherwise a failure count or a code from 100 up for a step that
// stopped the child. The parent reaps them before it opens a connection of its own and compares
// the stored values with the last ones written. Key paths, value names and number() are shared
// between the writers and that final check, so they have to change together.
constexpr int kProcesses = 16;
constexpr int kThreads = 8;
constexpr int kRounds = 120;
constexpr size_t kBatchValues = protocol::kMaxBatchOperations - 1;  // the largest batch, with its key

std::string number(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), sizeof n); }

// One process: its key, then rounds of write, read back and read another's, on every thread.
int traffic(const std::string& socket, int process) {
  RawClient c(socket);
  if (!c.hello()) return 100;
  std::mutex connection;
  int64_t key = 0;
  if (c.openKey(kRoot, "Software\\Load\\P" + std::to_string(process), true, kWrite, true, &key) != 0) return 101;
  int failures = 0;
  std::mutex tally;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int mine = 0;
      const std::string name = "t" + std::to_string(t);
      for (uint32_t round = 1; round <= kRounds; ++round) {
        // Held for the whole round, so that one thread's requests and answers are not mixed with a
        // sibling's on the shared connection.
        std::lock_guard<std::mutex> lock(connection);
        std::string back;
        if (c.setValue(key, name, number(round), 4) != 0) ++mine;
        if (c.queryValue(key, name, &back) != 0 || back != number(round)) ++mine;
        int64_t other = 0;
        // The modulus closes the ring: process 15 opens P0.
        const int32_t open = c.openKey(kRoot, "Software\\Load\\P" + std::to_string((process + 1) % kProcesses), false,
                                       kRead, false, &other);
        if (open != 0 && open != 2) ++mine;  // that process may not have made its key yet
      }
      std::lock_guard<std::mutex> lock(tally);
      failures += mine;
    });
  }
  for (auto& th : threads) th.join();
  // An exit status keeps only 8 bits, so 256 failures would read as 0. The cap at 99 also keeps
  // counts apart from 100 and 101.
  return failures > 99 ? 99 : failures;
}

int bigBatch(const std::string& socket) {
  RawClient c(socket);
  if (!c.hello()) return 100;
  Request q = request(Op::Batch);
  // The key takes slot 0, ahead of the values that need it, so the value at index i is named "i"
  // and that index.
  q.batch.resize(kBatchValues + 1);
  q.batch[0].kind = protocol::BatchKind::CreateKey;
  q.batch[0].path = "Software\\Load\\Import";
  q.batch[0].everyone = true;
  for (size_t i = 1; i < q.batch.size(); ++i) {
    q.batch[i].kind = protocol::BatchKind::SetValue;
    q.batch[i].path = "Software\\Load\\Import";
    q.batch[i].name = "i" + std::to_string(i);
    q.batch[i].type = 4;
    const std::string n = number(static_cast<uint32_t>(i));
    q.batch[i].data.assign(n.begin(), n.end());
  }
  Response a;
  if (!c.call(q, &a, 120000)) return 101;
  return a.code == 0 ? 0 : 102;
}

TEST_F(ServiceTest, SixteenProcessesOfEightThreadsAndABatchLoseNothingAndFailNothing) {
  const std::string socket = service.socket();
  std::vector<pid_t> children;
  auto fork = [&](const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // _exit ends the child here, before it can go on with the test body or run the destructors of
    // its copied fixture, which would kill the service its siblings use.
    if (pid == 0) ::_exit(body());
    trackChild(pid, true);
    children.push_back(pid);
  };
  for (int p = 0; p < kProcesses; ++p) fork([socket, p] { return traffic(socket, p); });
  fork([socket] { return bigBatch(socket); });
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    trackChild(pid, false);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << pid << ": " << status;
  }
  auto c = client();
  for (int p = 0; p < kProcesses; ++p) {
    int64_t key = 0;
    ASSERT_EQ(c->openKey(kRoot, "Software\\Load\\P" + std::to_string(p), false, kRead, false, &key), 0);
    for (int t = 0; t < kThreads; ++t) {
      std::string value;
      EXPECT_EQ(c->queryValue(key, "t" + std::to_string(t), &value), 0);
      // Each thread wrote 1 to 120 under its own name, so the last round's number must remain.
      EXPECT_EQ(value, number(kRounds)) << p << "/" << t;
    }
  }
  int64_t import = 0;
  ASSERT_EQ(c->openKey(kRoot, "Software\\Load\\Import", false, kRead, false, &import), 0);
  // A sample of the batch: i1, i102, i203 and so on.
  for (size_t i = 1; i <= kBatchValues; i += 101) {
    std::string value;
    EXPECT_EQ(c->queryValue(import, "i" + std::to_string(i), &value), 0);
    EXPECT_EQ(value, number(static_cast<uint32_t>(i)));
  }
}

}  // namespace
}  // namespace objstore
