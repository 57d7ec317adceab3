// No user's requests delay another's and capacity is not a limit a working user hits: fair
// turns under one user's flood, answers left unread held to a small amount, a thousand
// connections of one user, and idle connections closed for room (told to reconnect; never
// one holding a request not yet answered), the user holding the most giving one up first.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "ServiceFixture.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

using namespace test;
using protocol::Op;
using protocol::Request;
using protocol::Response;
using Clock = std::chrono::steady_clock;

constexpr uid_t kAttacker = 4242;
constexpr uid_t kThirdUser = 4343;

// The 99th percentile, in ms, of timed queries of a small value made every 5 ms for a while;
// -1 when a query fails.
double p99OfQueries(const std::string& socket, int64_t key, std::chrono::milliseconds during) {
  RawClient c(socket);
  if (!c.hello()) return -1;
  std::vector<double> ms;
  for (const auto end = Clock::now() + during; Clock::now() < end;) {
    const auto start = Clock::now();
    if (c.queryValue(key, "small") != 0) return -1;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? -1 : ms[ms.size() * 99 / 100];
}

// One user's 64 connections each sending, as fast as they are answered, the costliest
// request the protocol allows (a batch of 1,000 value writes): root's and a third user's
// queries meanwhile answer within 100 ms at the 99th percentile. With turns by connection,
// each of them would wait for all 64 batches of every round.
TEST_F(ServiceTest, OneUsersFloodOfMaximalBatchesDoesNotHoldOtherUsersRequests) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the users are uids 4242 and 4343";
  auto root = client();
  int64_t key = 0;
  ASSERT_EQ(root->openKey(kRoot, "Software\\Fair", true, kWrite, true, &key), 0);
  ASSERT_EQ(root->setValue(key, "small", "v"), 0);
  const std::string socket = service.socket();
  std::atomic<int> attack{-1};
  std::thread attacker([&] {
    attack = asUser(kAttacker, [socket]() -> int {
      const Request batch = valuesBatch("Software\\Fair\\Flood", protocol::kMaxBatchOperations, 16);
      std::atomic<int> answered{0}, failed{0};
      std::vector<std::thread> threads;
      const auto end = Clock::now() + std::chrono::seconds(4);
      for (int t = 0; t < 64; ++t)
        threads.emplace_back([&] {
          RawClient c(socket);
          if (!c.hello()) return void(++failed);
          Response a;
          while (Clock::now() < end) {
            if (!c.call(batch, &a, 30000) || a.code != 0) return void(++failed);
            ++answered;
          }
        });
      for (auto& t : threads) t.join();
      std::printf("flood: %d maximal batches answered in 4 s\n", answered.load());
      std::fflush(stdout);
      return failed == 0 && answered >= 64 ? 0 : 1;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::atomic<int> third{-1};
  std::thread thirdUser([&] {
    third = asUser(kThirdUser, [socket, key]() -> int {
      const double p99 = p99OfQueries(socket, key, std::chrono::milliseconds(2500));
      std::printf("third user's p99 under the flood: %.2f ms\n", p99);
      std::fflush(stdout);
      return p99 < 0 ? 127 : static_cast<int>(std::min(p99, 126.0));
    });
  });
  const double rootP99 = p99OfQueries(socket, key, std::chrono::milliseconds(2500));
  std::printf("root's p99 under the flood: %.2f ms\n", rootP99);
  thirdUser.join();
  attacker.join();
  EXPECT_EQ(attack, 0) << "the flood did not run as meant";
  EXPECT_GE(rootP99, 0);
  EXPECT_LT(rootP99, 100);
  EXPECT_GE(third, 0);
  EXPECT_LT(third, 100) << "the third user's p99 in ms (127: a query failed)";
}

// One user's connections ask and never read: 32 ask a 1 MiB value eight times; 1,000
// pipeline opens of a key whose path is 8 KiB long. The service holds a few of those
// answers, not all of them (the rest wait in the sockets), and root is served meanwhile.
TEST_F(ServiceTest, AnswersLeftUnreadAreHeldToASmallAmountAndOthersAreServed) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the user is uid 4242";
  auto root = client();
  int64_t key = 0;
  ASSERT_EQ(root->openKey(kRoot, "Software\\Unread", true, kWrite, false, &key), 0);
  ASSERT_EQ(root->setValue(key, "big", std::string(1u << 20, 'b')), 0);
  std::string deep = "Software\\Unread";
  for (int level = 0; level < 32; ++level) deep += "\\" + std::string(250, 'd');
  ASSERT_EQ(root->openKey(kRoot, deep, true, kWrite), 0);
  ASSERT_EQ(root->queryValue(key, "big"), 0);
  Request value = request(Op::QueryValue);
  value.key = key;
  value.name = "big";
  Request open = request(Op::OpenKey);
  open.baseId = kRoot;
  open.relative = deep;
  open.access = kRead;
  struct Case {
    const char* what;
    int connections;
    int requests;
    Request ask;
  };
  const std::vector<Case> cases = {
      {"1 MiB values", 32, 8, value},
      {"opens answered with an 8 KiB path", 1000, 400, open},
  };
  const std::string socket = service.socket();
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    const long idle = statusKib(service.pid(), "VmRSS");
    std::atomic<int> attack{-1};
    std::thread attacker([&] {
      attack = asUser(kAttacker, [&]() -> int {
        rlimit own{};
        ::getrlimit(RLIMIT_NOFILE, &own);
        own.rlim_cur = own.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &own);
        std::string asks;
        protocol::encodeRequest(request(Op::Hello), &asks);
        for (int i = 0; i < c.requests; ++i) protocol::encodeRequest(c.ask, &asks);
        std::vector<std::unique_ptr<RawClient>> held;
        for (int i = 0; i < c.connections; ++i) {
          held.push_back(std::make_unique<RawClient>(socket));
          int small = 4096;
          ::setsockopt(held.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          if (!held.back()->connected()) return 1;
          // As much as the socket takes; the rest is never sent.
          for (size_t sent = 0; sent < asks.size();) {
            const ssize_t n = ::send(held.back()->fd(), asks.data() + sent, asks.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
          }
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return 0;
      }, 60);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::string data;
    EXPECT_EQ(root->queryValue(key, "big", &data), 0);
    EXPECT_EQ(data.size(), 1u << 20);
    const long attacked = statusKib(service.pid(), "VmRSS");
    attacker.join();
    EXPECT_EQ(attack, 0);
    std::printf("resident set: %ld KiB before, %ld KiB with %d connections' %s asked and unread\n", idle, attacked,
                c.connections, c.what);
#ifndef OBJSTORE_SANITIZED
    EXPECT_LT(attacked - idle, 64 * 1024) << "KiB more than before";
#endif
  }
}

// 1,100 processes' worth of connections of one user: every one is served, twice over.
TEST_F(ServiceTest, ElevenHundredConnectionsOfOneUserAreAllServed) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the user is uid 4242";
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 1200) GTEST_SKIP() << "needs 1,200 descriptors";
  ASSERT_EQ(client()->openKey(kRoot, "Software\\Many", true, kWrite), 0);
  const std::string socket = service.socket();
  EXPECT_EQ(asUser(kAttacker, [socket]() -> int {
              rlimit own{};
              ::getrlimit(RLIMIT_NOFILE, &own);
              own.rlim_cur = own.rlim_max;
              if (::setrlimit(RLIMIT_NOFILE, &own) != 0) return 1;
              std::vector<std::unique_ptr<RawClient>> many;
              for (int i = 0; i < 1100; ++i) {
                many.push_back(std::make_unique<RawClient>(socket));
                if (!many.back()->hello()) return 2;
              }
              int failed = 0;
              for (int round = 0; round < 2; ++round)
                for (auto& c : many) {
                  const int32_t code = c->openKey(kRoot, "Software\\Many", false, kRead);
                  if (code != 0 && failed++ == 0) std::printf("first failure: code %d\n", code);
                }
              std::fflush(stdout);
              return std::min(failed, 100) + (failed ? 3 : 0);
            }, 120),
            0);
}

// Past the limit (16 connections here), each newcomer displaces the least recently used idle
// connection, told kAnswerReconnect first; one holding part of a request, or an answer not
// yet read, is never closed, and both are answered in full afterwards. When none is idle,
// the newcomer is told kAnswerBusy.
TEST_F(ServiceTest, PastTheLimitTheLeastRecentlyUsedIdleConnectionIsToldToReconnectAndNoRequestIsLost) {
  service.stop(SIGKILL);
  ASSERT_TRUE(service.start(80)) << service.log();
  int64_t key = 0;
  {
    auto setup = client();
    ASSERT_EQ(setup->openKey(kRoot, "Software\\Idle", true, kWrite, true, &key), 0);
    ASSERT_EQ(setup->setValue(key, "big", std::string(1u << 20, 'b')), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::unique_ptr<RawClient>> c;
  for (int i = 0; i < 16; ++i) {
    c.push_back(client());
    ASSERT_EQ(c.back()->openKey(kRoot, "Software\\Idle", false, kRead), 0) << i;
  }
  // c[0] was used least recently; c[1] holds part of a request; c[2] an answer unread.
  Request open = request(Op::OpenKey);
  open.baseId = kRoot;
  open.relative = "Software\\Idle";
  open.access = kRead;
  std::string openFrame;
  protocol::encodeRequest(open, &openFrame);
  ASSERT_TRUE(c[1]->sendBytes(openFrame.substr(0, 6)));
  int small = 4096;
  ::setsockopt(c[2]->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Request query = request(Op::QueryValue);
  query.key = key;
  query.name = "big";
  std::string queryFrame;
  protocol::encodeRequest(query, &queryFrame);
  ASSERT_TRUE(c[2]->sendBytes(queryFrame));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  RawClient newcomer(service.socket());
  EXPECT_EQ(c[0]->unsolicited(2000), protocol::kAnswerReconnect);
  EXPECT_TRUE(c[0]->closedWithin(2000));
  RawClient second(service.socket());
  EXPECT_EQ(c[3]->unsolicited(2000), protocol::kAnswerReconnect);
  for (int i = 4; i < 16; ++i) EXPECT_FALSE(c[i]->hungUpWithin(0)) << i;
  EXPECT_TRUE(newcomer.hello());
  EXPECT_TRUE(second.hello());

  // Both held connections are answered in full.
  ASSERT_TRUE(c[1]->sendBytes(openFrame.substr(6)));
  uint8_t header[4];
  std::string answer;
  for (RawClient* held : {c[1].get(), c[2].get()}) {
    Response a;
    ASSERT_TRUE(::recv(held->fd(), header, 4, MSG_WAITALL) == 4);
    uint32_t size = 0;
    ASSERT_TRUE(protocol::readHeader(header, &size));
    answer.assign(size, '\0');
    ASSERT_EQ(::recv(held->fd(), answer.data(), size, MSG_WAITALL), static_cast<ssize_t>(size));
    ASSERT_TRUE(protocol::decodeResponse(held == c[1].get() ? Op::OpenKey : Op::QueryValue,
                                         reinterpret_cast<const uint8_t*>(answer.data()), size, &a));
    EXPECT_EQ(a.code, 0);
    if (held == c[2].get()) {
      EXPECT_EQ(a.data.size(), 1u << 20);
    }
  }

  // Every connection mid-request: the next is told busy and closed.
  for (RawClient* held : {c[1].get(), c[2].get(), &newcomer, &second}) ASSERT_TRUE(held->sendBytes(openFrame.substr(0, 2)));
  for (int i = 4; i < 16; ++i) ASSERT_TRUE(c[i]->sendBytes(openFrame.substr(0, 2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawClient refused(service.socket());
  EXPECT_EQ(refused.unsolicited(2000), protocol::kAnswerBusy);
  EXPECT_TRUE(refused.closedWithin(2000));
  for (int i = 4; i < 16; ++i) EXPECT_FALSE(c[i]->hungUpWithin(0)) << i;
}

// Past the limit, the user holding the most connections gives one up, though another's is
// older.
TEST_F(ServiceTest, PastTheLimitTheUserHoldingTheMostConnectionsGivesOneUpFirst) {
  if (!canBecomeOtherUser()) GTEST_SKIP() << "needs root: the other user is uid 4242";
  service.stop(SIGKILL);
  ASSERT_TRUE(service.start(80)) << service.log();
  auto oldest = client();
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string socket = service.socket();
  std::atomic<int> displaced{-1};
  std::thread other([&] {
    displaced = asUser(kAttacker, [&]() -> int {
      std::vector<std::unique_ptr<RawClient>> many;
      for (int i = 0; i < 15; ++i) {
        many.push_back(std::make_unique<RawClient>(socket));
        if (!many.back()->hello()) return 100;
      }
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) return 101;
      int told = 0;
      for (auto& c : many) told += c->unsolicited(200) == protocol::kAnswerReconnect;
      return told;
    });
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto newcomer = client();
  EXPECT_EQ(oldest->openKey(kRoot, "Software", true, kRead), 0);
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  other.join();
  EXPECT_EQ(displaced, 1);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace objstore
