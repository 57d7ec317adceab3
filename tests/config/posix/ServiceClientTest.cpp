// The registry calls' client of the service, against a stand-in service of the test's own
// that answers as it is told: an open or a value read remembered while the generation
// stands costs no round trip and a moved generation does; on a page that keeps the tree
// generation, opens stand while only values change; no service answers 1062 at once;
// a service that stalls answers 1460 and the next call connects again; a generation page
// that could shrink under the mapping or that we could write, a peer that is not a user we
// trust, garbage: all refused. A connection the service closes is opened again without a
// change made twice; a busy service is asked again and then answered as busy; nothing
// remembered is answered once the service is gone; a child forked while another thread is
// inside the client works. And against the real service: a forked child talks on a
// connection of its own, and another process's keys made and deleted and values written are
// seen by the next call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"
#include "support/posix/PassDescriptor.h"

namespace objstore {
namespace {

namespace protocol = platform::posix::protocol;
using platform::localMachineKey;
using Clock = std::chrono::steady_clock;

// Sealed: a page as a service of an earlier build made it, its generation alone; WithTree:
// with the tree generation and its marker.
enum class Page { Sealed, WithTree, Unsealed, Writable, Missing };
// What the stand-in does with a Hello, and with a request after it.
enum class Hello { Answer, Busy, CloseSilently };
enum class Act {
  Answer,
  Never,            // reads on and never answers
  Garbage,          // an answer that does not decode
  Reconnect,        // the notice that the connection is closed unread, in place of the answer
  HangUp,           // reads the request, makes it, and goes without answering
  Hold,             // answers once released
};

// A service on a socket of the test's own, each connection served by a thread of its own.
class StandIn {
 public:
  StandIn(const std::string& socket, Page page, Act first = Act::Answer, uid_t runAs = 0) {
    if (first != Act::Answer) acts_.push_back(first);
    memfd_ = ::memfd_create("generation", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(memfd_, 4096), 0);
    generation_ = static_cast<std::atomic<uint64_t>*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0));
    generation_->store(1000);
    if (page == Page::WithTree) {
      generation_[protocol::kTreeWord].store(500);
      generation_[protocol::kTreeMarkerWord].store(protocol::kTreeMarker);
    }
    if (page != Page::Unsealed) {
      EXPECT_EQ(::fcntl(memfd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(memfd_);
    if (page == Page::Sealed || page == Page::WithTree || page == Page::Unsealed) pageFd_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (page == Page::Writable) pageFd_ = memfd_;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ::unlink(socket.c_str());
    if (runAs != 0) {
      // Bound by another user: its process is the peer the client sees.
      bound_ = test::asOtherUser([&] {
                 return ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                                ::listen(listener_, 16) == 0
                            ? 0
                            : 1;
               }) == 0;
    } else {
      bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(listener_, 16) == 0;
    }
    EXPECT_TRUE(bound_);
    thread_ = std::thread([this] { accept(); });
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    stop_ = true;
    release();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    {
      // The client keeps its connection: ended here, as a service that goes away ends it.
      std::lock_guard<std::mutex> lock(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : served_) t.join();
    ::close(listener_);
    ::munmap(generation_, 4096);
    if (pageFd_ >= 0 && pageFd_ != memfd_) ::close(pageFd_);
    ::close(memfd_);
  }
  // Requests other than Hello read so far, those made (answered, or made before hanging
  // up), and connections accepted.
  int requests() const { return requests_; }
  int made() const { return made_; }
  int connections() const { return connections_; }
  // A change: to values only (the generation alone), or to the key tree (on a page that
  // keeps the tree generation, that too, after the generation as the service does).
  void changeGeneration() { generation_->fetch_add(1); }
  void changeTree() {
    generation_->fetch_add(1);
    generation_[protocol::kTreeWord].fetch_add(1);
  }
  // OpenKey of relative answers 2 while missing.
  void setMissing(const std::string& relative, bool missing) {
    std::lock_guard<std::mutex> lock(lock_);
    if (missing) missing_.insert(relative);
    else missing_.erase(relative);
  }
  bool holding() const { return held_; }
  void markDead() { generation_->store(protocol::kPageDead); }
  // What the next requests meet, in turn; then each is answered.
  void script(std::initializer_list<Act> acts) {
    std::lock_guard<std::mutex> lock(lock_);
    acts_.assign(acts);
  }
  // What the next Hellos meet; count < 0: every one.
  void helloes(Hello hello, int count) {
    hello_ = hello;
    helloCount_ = count;
  }
  void release() { held_ = false; }
  // The value QueryValue answers (a DWORD), or none (2) while negative.
  void setValue(int64_t value) { value_ = value; }
  // Closes every open connection as a service closes an idle one: with its notice, or
  // without a word (as a service that is killed).
  void closeConnections(bool notice) {
    std::lock_guard<std::mutex> lock(lock_);
    for (int fd : open_) {
      if (notice) sendCode(fd, protocol::kAnswerReconnect);
      ::shutdown(fd, SHUT_RDWR);
    }
  }

 private:
  static void sendCode(int fd, int32_t code) {
    uint8_t frame[8] = {4, 0, 0, 0};
    std::memcpy(frame + 4, &code, sizeof code);
    (void)::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
  }
  void accept() {
    while (!stop_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      std::lock_guard<std::mutex> lock(lock_);
      open_.push_back(fd);
      served_.emplace_back([this, fd] {
        while (!stop_ && serveOne(fd)) {
        }
        std::lock_guard<std::mutex> inner(lock_);
        for (size_t i = 0; i < open_.size(); ++i)
          if (open_[i] == fd) open_.erase(open_.begin() + static_cast<long>(i));
        ::close(fd);
      });
    }
  }
  bool readAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size) {
      const ssize_t n = ::recv(fd, p, size, 0);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool sendHello(int fd, const protocol::Request& request) {
    if (helloCount_ != 0) {
      if (helloCount_ > 0) --helloCount_;
      if (hello_ == Hello::Busy) sendCode(fd, protocol::kAnswerBusy);
      if (hello_ != Hello::Answer) return false;
    }
    protocol::Response answer;
    answer.version = protocol::kVersion;
    std::string frame;
    protocol::encodeResponse(request.op, answer, &frame);
    return test::sendWithDescriptor(fd, frame.data(), frame.size(), pageFd_);
  }
  bool serveOne(int fd) {
    uint8_t header[protocol::kHeaderSize];
    uint32_t size = 0;
    if (!readAll(fd, header, sizeof header) || !protocol::readHeader(header, &size)) return false;
    std::vector<uint8_t> payload(size);
    if (!readAll(fd, payload.data(), size)) return false;
    protocol::Request request;
    if (!protocol::decodeRequest(payload.data(), size, &request)) return false;
    if (request.op == protocol::Op::Hello) return sendHello(fd, request);
    ++requests_;
    Act act = Act::Answer;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!acts_.empty()) {
        act = acts_.front();
        acts_.pop_front();
      }
    }
    if (act == Act::Never) {
      // Until the client gives up and closes; the next connection is answered.
      char byte;
      while (!stop_ && ::recv(fd, &byte, 1, 0) > 0) {
      }
      return false;
    }
    if (act == Act::Reconnect) {
      sendCode(fd, protocol::kAnswerReconnect);
      return false;
    }
    ++made_;
    if (act == Act::HangUp) return false;
    if (act == Act::Hold) {
      held_ = true;
      while (held_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    protocol::Response answer;
    std::string frame;
    bool missing = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      missing = request.op == protocol::Op::OpenKey && missing_.count(request.relative) > 0;
    }
    if (act == Act::Garbage) {
      frame.assign("\x03\x00\x00\x00\x00\x00\x00", 7);  // a code cut short
    } else if (request.op == protocol::Op::OpenKey && !missing) {
      answer.id = 42;
      answer.fullPath = request.relative;
      answer.writable = true;
      answer.created = request.create;
      protocol::encodeResponse(request.op, answer, &frame);
    } else if (request.op == protocol::Op::QueryValue && value_ >= 0) {
      answer.type = platform::kRegDword;
      const auto dword = static_cast<uint32_t>(value_);
      answer.data.assign(reinterpret_cast<const uint8_t*>(&dword), reinterpret_cast<const uint8_t*>(&dword) + 4);
      protocol::encodeResponse(request.op, answer, &frame);
    } else {
      const bool change = request.op == protocol::Op::SetValue || request.op == protocol::Op::DeleteValue;
      answer.code = change ? platform::kErrorSuccess : platform::kErrorFileNotFound;
      protocol::encodeResponse(request.op, answer, &frame);
    }
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  int memfd_ = -1;
  int pageFd_ = -1;
  int listener_ = -1;
  bool bound_ = false;
  std::atomic<uint64_t>* generation_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> made_{0};
  std::atomic<int> connections_{0};
  std::atomic<Hello> hello_{Hello::Answer};
  std::atomic<int> helloCount_{0};
  std::atomic<int64_t> value_{-1};
  std::mutex lock_;
  std::deque<Act> acts_;
  std::set<std::string> missing_;
  std::vector<int> open_;
  std::vector<std::thread> served_;
  std::thread thread_;
};

int32_t openKey(const char* path, uint32_t access = platform::kKeyRead) {
  platform::RegistryHandle key = nullptr;
  const int32_t code = platform::regOpenKey(localMachineKey(), path, access, &key);
  if (code == platform::kErrorSuccess) platform::regCloseKey(key);
  return code;
}

int32_t readValue(platform::RegistryHandle key, uint32_t* value) {
  uint32_t size = sizeof *value;
  return platform::regQueryValue(key, "v", nullptr, reinterpret_cast<uint8_t*>(value), &size);
}

// Runs body in a forked child: true when it ended with 0 within 10 s (it is killed then).
bool inChild(const std::function<bool()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  for (int waited = 0; waited < 1000; ++waited) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

class ServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stand-in takes the place of the service: no direct store, and a socket of its own.
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY", nullptr);
    platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
  }

  test::TestEnvironment env;
  std::string socket = (env.root() / "stand-in.sock").string();
};

TEST_F(ServiceClientTest, AnOpenOrAReadSeenBeforeCostsNoRoundTripUntilTheGenerationMoves) {
  StandIn service(socket, Page::Sealed);
  EXPECT_EQ(openKey("Software\\Known"), 0);
  EXPECT_EQ(service.requests(), 1);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(openKey("software\\KNOWN"), 0);  // names compare without case
  EXPECT_EQ(service.requests(), 1);
  // A key under it is not known yet.
  EXPECT_EQ(openKey("Software\\Known\\Below"), 0);
  EXPECT_EQ(service.requests(), 2);
  service.changeGeneration();
  EXPECT_EQ(openKey("Software\\Known"), 0);
  EXPECT_EQ(service.requests(), 3);
  EXPECT_EQ(openKey("Software\\Known"), 0);
  EXPECT_EQ(service.requests(), 3);
  // Values: a missing one and one there, each asked once while the generation stands.
  platform::RegistryHandle key = nullptr;
  ASSERT_EQ(platform::regOpenKey(localMachineKey(), "Software\\Known", platform::kKeyRead, &key), 0);
  uint32_t value = 0;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(readValue(key, &value), platform::kErrorFileNotFound);
  EXPECT_EQ(service.requests(), 4);
  service.setValue(7);
  EXPECT_EQ(readValue(key, &value), platform::kErrorFileNotFound);  // nothing told the client
  service.changeGeneration();
  for (int i = 0; i < 10; ++i) {
    value = 0;
    ASSERT_EQ(readValue(key, &value), 0);
    ASSERT_EQ(value, 7u);
  }
  EXPECT_EQ(service.requests(), 5);
  uint32_t size = 0;  // the size alone, as a caller asks before it reads a string
  EXPECT_EQ(platform::regQueryValue(key, "V", nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(service.requests(), 5);
  platform::regCloseKey(key);
  EXPECT_EQ(service.connections(), 1);
}

// Another user's value writes move the generation and leave the tree generation: the keys a
// host found (and found missing) stand without a round trip, the values it read are asked
// again. A key made or deleted moves both, and every open is asked again. A page without the
// marker (a service of an earlier build moves its generation alone, whatever changed):
// every open is asked again once the generation moves.
TEST_F(ServiceClientTest, KeyLookupsStandWhileOnlyValuesChangeAndFallWithTheKeyTree) {
  struct Case {
    const char* what;
    Page page;
    bool keysChange;  // one key deleted, one made, along with the value written
    bool opensAsked;  // the opens after the change reach the service
  };
  const Case cases[] = {
      {"values written, a page with the tree generation", Page::WithTree, false, false},
      {"keys made and deleted, a page with the tree generation", Page::WithTree, true, true},
      {"keys made and deleted, a page without the marker", Page::Sealed, true, true},
      {"values written, a page without the marker", Page::Sealed, false, true},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, c.page);
    service.setValue(1);
    // Keys of the case's own: what an earlier case's client remembers is not asked for.
    const std::string base = std::string("Software\\") + c.what;
    const std::string present = base + "\\Present", doomed = base + "\\Doomed", absent = base + "\\Absent";
    service.setMissing(absent, true);
    platform::RegistryHandle key = nullptr;
    ASSERT_EQ(platform::regOpenKey(localMachineKey(), present.c_str(), platform::kKeyRead, &key), 0);
    uint32_t value = 0;
    // Twice each: the second from memory.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(openKey(doomed.c_str()), 0);
      EXPECT_EQ(openKey(absent.c_str()), platform::kErrorFileNotFound);
      EXPECT_EQ(readValue(key, &value), 0);
      EXPECT_EQ(value, 1u);
    }
    const int before = service.requests();
    EXPECT_EQ(before, 4);
    service.setValue(2);
    if (c.keysChange) {
      service.setMissing(doomed, true);
      service.setMissing(absent, false);
    }
    if (c.keysChange && c.page == Page::WithTree) service.changeTree();
    else service.changeGeneration();
    for (int round = 0; round < 2; ++round) {
      OBJSTORE_TRACE(round);
      EXPECT_EQ(openKey(present.c_str()), 0);
      EXPECT_EQ(openKey(doomed.c_str()), c.keysChange ? platform::kErrorFileNotFound : 0);
      EXPECT_EQ(openKey(absent.c_str()), c.keysChange ? 0 : platform::kErrorFileNotFound);
      EXPECT_EQ(readValue(key, &value), 0);
      EXPECT_EQ(value, 2u);
      // The value asked again, and the three opens when they fall; then all from memory.
      EXPECT_EQ(service.requests(), before + 1 + (c.opensAsked ? 3 : 0));
    }
    platform::regCloseKey(key);
  }
}

// An open answered while values changed (the generation moved between the request and its
// answer) is remembered under the tree generation it went out under; one answered while the
// tree changed is not.
TEST_F(ServiceClientTest, AnOpenAnsweredWhileOnlyValuesChangedIsRemembered) {
  struct Case {
    const char* what;
    bool treeChanges;
  };
  const Case cases[] = {{"values changed meanwhile", false}, {"the tree changed meanwhile", true}};
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, Page::WithTree);
    const std::string path = std::string("Software\\") + c.what;
    service.script({Act::Hold});
    std::thread opening([&] { EXPECT_EQ(openKey(path.c_str()), 0); });
    while (!service.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (c.treeChanges) service.changeTree();
    else service.changeGeneration();
    service.release();
    opening.join();
    ASSERT_EQ(service.requests(), 1);
    EXPECT_EQ(openKey(path.c_str()), 0);
    EXPECT_EQ(service.requests(), c.treeChanges ? 2 : 1);
  }
}

TEST_F(ServiceClientTest, WithoutAServiceEveryCallAnswersAtOnceAndSettingsReadAsMissing) {
  const auto start = Clock::now();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(openKey("Software\\Anything"), platform::kErrorServiceNotActive);
  // At once: no wait for a service that is not there (100 calls far inside one request's 10 s).
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(test::dwordThroughFreshOpen("Software\\Anything", "v"),
            "code " + std::to_string(platform::kErrorServiceNotActive));
}

// A socket nobody listens on (a service stopped, or one starting again): asked again for a
// while, then "not running"; after that, calls try once and answer at once.
TEST_F(ServiceClientTest, ASocketNobodyListensOnIsAskedForAWhileThenAnsweredAtOnce) {
  const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);  // bound and never listening: connect is refused
  auto start = Clock::now();
  EXPECT_EQ(openKey("Software\\Anything"), platform::kErrorServiceNotActive);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  start = Clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(openKey("Software\\Anything"), platform::kErrorServiceNotActive);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  // A service started there meanwhile is reached by the next call.
  StandIn service(socket, Page::Sealed);
  EXPECT_EQ(openKey("Software\\Known"), 0);
}

// Each case connects afresh: the stand-in of the case before is gone, its socket with it.
TEST_F(ServiceClientTest, AServiceThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* what;
    Page page;
    Act answers;
    int32_t expected;
  };
  const Case cases[] = {
      {"a page that could shrink under the mapping", Page::Unsealed, Act::Answer, platform::kErrorRegistryIoFailed},
      {"a page we could write", Page::Writable, Act::Answer, platform::kErrorRegistryIoFailed},
      {"no page", Page::Missing, Act::Answer, platform::kErrorRegistryIoFailed},
      {"an answer that does not decode", Page::Sealed, Act::Garbage, platform::kErrorRegistryIoFailed},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, c.page);
    service.script({c.answers, c.answers});
    EXPECT_EQ(openKey("Software\\Known"), c.expected);
    EXPECT_EQ(openKey("Software\\Known"), c.expected);
  }
}

TEST_F(ServiceClientTest, AServiceOfAnotherUserIsRefused) {
  if (!test::canBecomeOtherUser()) GTEST_SKIP() << "needs root: the stand-in binds its socket as uid 65534";
  // A directory where that user may make its socket, as a shared one would be.
  const auto open = env.root() / "open";
  std::filesystem::create_directory(open);
  std::filesystem::permissions(env.root(), std::filesystem::perms(0755));
  std::filesystem::permissions(open, std::filesystem::perms(01777));
  socket = (open / "stand-in.sock").string();
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY_SOCKET", socket.c_str());
  StandIn service(socket, Page::Sealed, Act::Answer, test::kOtherUser);
  EXPECT_EQ(openKey("Software\\Known"), platform::kErrorAccessDenied);
  EXPECT_EQ(service.requests(), 0);
}

TEST_F(ServiceClientTest, AServiceThatStallsAnswersTimeoutAndTheNextCallConnectsAgain) {
  StandIn service(socket, Page::Sealed, Act::Never);
  const auto start = Clock::now();
  EXPECT_EQ(openKey("Software\\Known"), platform::kErrorTimeout);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(openKey("Software\\Known"), 0);
  EXPECT_EQ(service.connections(), 2);
}

// A connection the service ends, before a request or while it is under way: opened again
// and the request sent again where the service did not read it or it changes nothing; a
// change the service may have made before it went is answered as failed, never made twice.
TEST_F(ServiceClientTest, AConnectionTheServiceEndsIsOpenedAgainAndNoChangeIsMadeTwice) {
  enum class Before { Nothing, IdleNotice, IdleSilence };
  struct Case {
    const char* what;
    Before before;
    Act act;
    bool change;  // SetValue, else QueryValue
    int32_t expected;
    int made;
    int connections;
  };
  const Case cases[] = {
      {"closed as idle with the notice", Before::IdleNotice, Act::Answer, true, 0, 1, 2},
      {"closed without a word (a restart)", Before::IdleSilence, Act::Answer, true, 0, 1, 2},
      {"the notice in place of the answer", Before::Nothing, Act::Reconnect, true, 0, 1, 2},
      {"gone after reading a change", Before::Nothing, Act::HangUp, true, platform::kErrorRegistryIoFailed, 1, 1},
      {"gone after reading a read", Before::Nothing, Act::HangUp, false, 0, 2, 2},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, Page::Sealed);
    service.setValue(5);
    platform::RegistryHandle key = nullptr;
    // A key of its own: what an earlier case's client remembers is not asked for.
    const std::string path = std::string("Software\\") + c.what;
    ASSERT_EQ(platform::regOpenKey(localMachineKey(), path.c_str(), platform::kKeyAllAccess, &key), 0);
    ASSERT_EQ(service.made(), 1);
    if (c.before != Before::Nothing) {
      service.closeConnections(c.before == Before::IdleNotice);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    service.script({c.act});
    uint32_t value = 0;
    const int32_t code = c.change ? platform::regSetValue(key, "v", platform::kRegDword,
                                                          reinterpret_cast<const uint8_t*>(&value), 4)
                                  : readValue(key, &value);
    EXPECT_EQ(code, c.expected);
    EXPECT_EQ(service.made() - 1, c.made);
    EXPECT_EQ(service.connections(), c.connections);
    if (!c.change && code == 0) {
      EXPECT_EQ(value, 5u);
    }
    platform::regCloseKey(key);
  }
}

// A service that refuses new connections for now: asked again with pauses, answered once it
// accepts; one that goes on refusing is answered as busy after about 2 s, and the store's
// tool says so, not that no service runs.
TEST_F(ServiceClientTest, ABusyServiceIsAskedAgainAndThenAnsweredAsBusy) {
  struct Case {
    const char* what;
    Hello hello;
    int times;
    int32_t expected;
  };
  const Case cases[] = {
      {"busy three times", Hello::Busy, 3, 0},
      {"closed without a word at the Hello twice", Hello::CloseSilently, 2, 0},
      {"busy throughout", Hello::Busy, -1, platform::kErrorBusy},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, Page::Sealed);
    service.helloes(c.hello, c.times);
    const auto start = Clock::now();
    // A key of its own: what an earlier case's client remembers is not asked for.
    EXPECT_EQ(openKey((std::string("Software\\") + c.what).c_str()), c.expected);
    const auto waited = Clock::now() - start;
    if (c.times > 0) {
      EXPECT_EQ(service.connections(), c.times + 1);
      EXPECT_LT(waited, std::chrono::seconds(1));
    } else {
      EXPECT_GE(waited, std::chrono::milliseconds(1500));
      EXPECT_LT(waited, std::chrono::seconds(5));
      EXPECT_EQ(service.requests(), 0);
      std::fflush(nullptr);
      FILE* tool = ::popen((std::string(OBJSTORE_REG_TOOL) + " query 'HKLM\\Software\\Known' 2>&1").c_str(), "r");
      ASSERT_NE(tool, nullptr);
      std::string said;
      char text[256];
      while (std::fgets(text, sizeof text, tool)) said += text;
      EXPECT_NE(::pclose(tool), 0);
      EXPECT_NE(said.find("busy"), std::string::npos) << said;
      EXPECT_EQ(said.find("not running"), std::string::npos) << said;
    }
  }
}

// What is remembered is not answered once the service that wrote the page is gone (its page
// marked dead, or its connection ended without a word); a service that closed the connection
// as idle still runs, and its page still holds.
TEST_F(ServiceClientTest, NothingRememberedIsAnsweredOnceTheServiceIsGone) {
  enum class Gone { Dead, Silence, IdleNotice };
  struct Case {
    const char* what;
    Gone gone;
    bool asked;  // the next open of a remembered key reaches the service
  };
  const Case cases[] = {
      {"its page marked dead", Gone::Dead, true},
      {"its connection ended without a word", Gone::Silence, true},
      {"the connection closed as idle with the notice", Gone::IdleNotice, false},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, Page::Sealed);
    const std::string path = std::string("Software\\") + c.what;
    const char* known = path.c_str();
    ASSERT_EQ(openKey(known), 0);
    ASSERT_EQ(openKey(known), 0);
    ASSERT_EQ(service.requests(), 1);
    if (c.gone == Gone::Dead) service.markDead();
    if (c.gone != Gone::Dead) service.closeConnections(c.gone == Gone::IdleNotice);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(openKey(known), 0);
    EXPECT_EQ(service.requests(), c.asked ? 2 : 1);
    if (c.gone == Gone::IdleNotice) {
      // Past a second, a new connection shows the same page: still nothing to ask.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      EXPECT_EQ(openKey(known), 0);
      EXPECT_EQ(service.requests(), 1);
      EXPECT_EQ(service.connections(), 2);
    }
  }
}

// A child forked while another thread is inside the client: waiting for an answer (the
// connection's lock held), or opening remembered keys over and over (the lock of what is
// remembered held again and again). The child's own calls work at once.
TEST_F(ServiceClientTest, AChildForkedWhileAnotherThreadIsInsideTheClientWorks) {
  StandIn service(socket, Page::Sealed);
  service.setValue(9);
  auto childReads = [] {
    platform::RegistryHandle key = nullptr;
    uint32_t value = 0;
    const bool ok = platform::regOpenKey(localMachineKey(), "Software\\InChild", platform::kKeyRead, &key) == 0 &&
                    readValue(key, &value) == 0 && value == 9;
    if (key) platform::regCloseKey(key);
    return ok && openKey("Software\\Known") == 0;
  };
  {
    OBJSTORE_TRACE("a thread waiting for its answer");
    ASSERT_EQ(openKey("Software\\Known"), 0);
    service.script({Act::Hold});
    const int before = service.requests();
    std::thread waiting([] { EXPECT_EQ(openKey("Software\\Waiting"), 0); });
    while (service.requests() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(inChild(childReads));
    service.release();
    waiting.join();
  }
  {
    OBJSTORE_TRACE("a thread opening remembered keys over and over");
    std::atomic<bool> stop{false};
    std::thread opening([&] {
      while (!stop) ASSERT_EQ(openKey("Software\\Known"), 0);
    });
    int worked = 0;
    for (int i = 0; i < 40; ++i) worked += inChild(childReads) ? 1 : 0;
    stop = true;
    opening.join();
    EXPECT_EQ(worked, 40);
  }
}

// Against the real service: a child forked after the parent connected makes its requests
// on a connection of its own while the parent goes on with its own (answers mixed between
// the two would be wrong values).
TEST(ServiceForkTest, AForkedChildTalksOnAConnectionOfItsOwn) {
  test::TestEnvironment env;
  if (!env.usesService()) GTEST_SKIP() << "service mode only: the direct store is not shared across a fork";
  auto write = [](const char* path, uint32_t value) {
    RegistryKey64 key(path, true, localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue("v", value);
  };
  write("Software\\Parent", 1);
  write("Software\\Child", 2);
  auto readsRight = [](const char* path, uint32_t expected) {
    for (int i = 0; i < 2000; ++i) {
      RegistryKey64 key(path, false, localMachineKey(), RegistryKey64::kReadAccess);
      uint32_t value = 0;
      if (!key.getValue("v", value) || value != expected) return false;
    }
    return true;
  };
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(readsRight("Software\\Child", 2) ? 0 : 1);
  EXPECT_TRUE(readsRight("Software\\Parent", 1));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Against the real service: another process's value writes, keys made and keys deleted are
// each seen by this process's next call, though it remembered what it found before.
TEST(ServiceKeyTreeTest, AnotherProcesssValuesAndKeysAreSeenByTheNextCall) {
  test::TestEnvironment env;
  if (!env.usesService()) GTEST_SKIP() << "service mode only: the direct store has no generation page";
  using platform::kErrorFileNotFound;
  auto write = [](const char* path, uint32_t value) {
    RegistryKey64 key(path, true, localMachineKey(), RegistryKey64::kWriteAccess);
    key.setValue("v", value);
  };
  write("Software\\Tree\\Kept", 1);
  platform::RegistryHandle kept = nullptr;
  ASSERT_EQ(platform::regOpenKey(localMachineKey(), "Software\\Tree\\Kept", platform::kKeyRead, &kept), 0);
  uint32_t value = 0;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(readValue(kept, &value), 0);
    ASSERT_EQ(value, 1u);
    ASSERT_EQ(openKey("Software\\Tree\\Made"), kErrorFileNotFound);
    ASSERT_EQ(openKey("Software\\Tree\\Kept"), 0);
  }
  ASSERT_TRUE(inChild([&] {
    write("Software\\Tree\\Kept", 2);
    return true;
  }));
  EXPECT_EQ(readValue(kept, &value), 0);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(openKey("Software\\Tree\\Made"), kErrorFileNotFound);
  ASSERT_TRUE(inChild([&] {
    write("Software\\Tree\\Made", 3);
    return platform::regDeleteKey(localMachineKey(), "Software\\Tree\\Kept", 0) == 0;
  }));
  EXPECT_EQ(openKey("Software\\Tree\\Made"), 0);
  EXPECT_EQ(openKey("Software\\Tree\\Kept"), kErrorFileNotFound);
  EXPECT_EQ(readValue(kept, &value), platform::kErrorKeyDeleted);
  platform::regCloseKey(kept);
}

}  // namespace
}  // namespace objstore
