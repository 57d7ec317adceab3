// The registry calls' client of the service, against a stand-in service of the test's own
// that answers as it is told: an open remembered while the generation stands costs no
// round trip and a moved generation does; no service answers 1062 at once; a service that
// stalls answers 1460 and the next call connects again; a generation page that could shrink
// under the mapping or that we could write, a peer that is not a user we trust, garbage:
// all refused. And against the real service: a forked child talks on a connection of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <filesystem>

#include "../ConfigTestSupport.h"
#include "config/RegistryKey64.h"
#include "platform/ErrorCodes.h"
#include "platform/Environment.h"
#include "platform/Registry.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "support/Trace.h"
#include "support/posix/OtherUser.h"

namespace objstore {
namespace {

namespace protocol = platform::posix::protocol;
using platform::localMachineKey;

enum class Page { Sealed, Unsealed, Writable, Missing };
enum class Answers { Properly, Never, Garbage };

// A service on a socket of the test's own, one connection at a time.
class StandIn {
 public:
  StandIn(const std::string& socket, Page page, Answers answers, uid_t runAs = 0) : answers_(answers) {
    memfd_ = ::memfd_create("generation", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(::ftruncate(memfd_, 4096), 0);
    generation_ = static_cast<std::atomic<uint64_t>*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0));
    generation_->store(1000);
    if (page != Page::Unsealed) {
      EXPECT_EQ(::fcntl(memfd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(memfd_);
    if (page == Page::Sealed || page == Page::Unsealed) pageFd_ = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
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
    thread_ = std::thread([this] { serve(); });
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The client keeps its connection: ended here, as a service that goes away ends it.
    const int connection = connection_.load();
    if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    ::munmap(generation_, 4096);
    if (pageFd_ >= 0 && pageFd_ != memfd_) ::close(pageFd_);
    ::close(memfd_);
  }
  // Requests other than Hello seen so far, and connections accepted.
  int requests() const { return requests_; }
  int connections() const { return connections_; }
  void changeGeneration() { generation_->fetch_add(1); }

 private:
  void serve() {
    while (!stop_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      connection_ = fd;
      // A peer in a process that does not read its own socket's end (Never) or the last
      // connection (the client's): served until it goes.
      while (!stop_ && serveOne(fd)) {
      }
      connection_ = -1;
      ::close(fd);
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
  bool serveOne(int fd) {
    uint8_t header[protocol::kHeaderSize];
    uint32_t size = 0;
    if (!readAll(fd, header, sizeof header) || !protocol::readHeader(header, &size)) return false;
    std::vector<uint8_t> payload(size);
    if (!readAll(fd, payload.data(), size)) return false;
    protocol::Request request;
    if (!protocol::decodeRequest(payload.data(), size, &request)) return false;
    protocol::Response answer;
    std::string frame;
    if (request.op == protocol::Op::Hello) {
      answer.version = protocol::kVersion;
      protocol::encodeResponse(request.op, answer, &frame);
      iovec io{frame.data(), frame.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      if (pageFd_ >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pageFd_, sizeof(int));
      }
      return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }
    ++requests_;
    if (answers_ == Answers::Never) {
      // Until the client gives up and closes; the next connection is answered.
      char byte;
      while (!stop_ && ::recv(fd, &byte, 1, 0) > 0) {
      }
      answers_ = Answers::Properly;
      return false;
    }
    if (answers_ == Answers::Garbage) {
      frame.assign("\x03\x00\x00\x00\x00\x00\x00", 7);  // a code cut short
    } else if (request.op == protocol::Op::OpenKey) {
      answer.id = 42;
      answer.fullPath = request.relative;
      answer.writable = true;
      protocol::encodeResponse(request.op, answer, &frame);
    } else {
      answer.code = platform::kErrorFileNotFound;
      protocol::encodeResponse(request.op, answer, &frame);
    }
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  std::atomic<Answers> answers_;
  int memfd_ = -1;
  int pageFd_ = -1;
  int listener_ = -1;
  bool bound_ = false;
  std::atomic<uint64_t>* generation_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> connection_{-1};
  std::thread thread_;
};

int32_t openKey(const char* path, uint32_t access = platform::kKeyRead) {
  platform::RegistryHandle key = nullptr;
  const int32_t code = platform::regOpenKey(localMachineKey(), path, access, &key);
  if (code == platform::kErrorSuccess) platform::regCloseKey(key);
  return code;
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

TEST_F(ServiceClientTest, AnOpenSeenBeforeCostsNoRoundTripUntilTheGenerationMoves) {
  StandIn service(socket, Page::Sealed, Answers::Properly);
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
  // Value calls always ask.
  platform::RegistryHandle key = nullptr;
  ASSERT_EQ(platform::regOpenKey(localMachineKey(), "Software\\Known", platform::kKeyRead, &key), 0);
  uint32_t size = 0;
  EXPECT_EQ(platform::regQueryValue(key, "v", nullptr, nullptr, &size), platform::kErrorFileNotFound);
  EXPECT_EQ(service.requests(), 4);
  platform::regCloseKey(key);
  EXPECT_EQ(service.connections(), 1);
}

TEST_F(ServiceClientTest, WithoutAServiceEveryCallAnswersAtOnceAndSettingsReadAsMissing) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(openKey("Software\\Anything"), platform::kErrorServiceNotActive);
  // At once: no wait for a service that is not there (100 calls far inside one request's 10 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(test::dwordThroughFreshOpen("Software\\Anything", "v"),
            "code " + std::to_string(platform::kErrorServiceNotActive));
}

// Each case connects afresh: the stand-in of the case before is gone, its socket with it.
TEST_F(ServiceClientTest, AServiceThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* what;
    Page page;
    Answers answers;
    int32_t expected;
  };
  const Case cases[] = {
      {"a page that could shrink under the mapping", Page::Unsealed, Answers::Properly, platform::kErrorRegistryIoFailed},
      {"a page we could write", Page::Writable, Answers::Properly, platform::kErrorRegistryIoFailed},
      {"no page", Page::Missing, Answers::Properly, platform::kErrorRegistryIoFailed},
      {"an answer that does not decode", Page::Sealed, Answers::Garbage, platform::kErrorRegistryIoFailed},
  };
  for (const Case& c : cases) {
    OBJSTORE_TRACE(c.what);
    StandIn service(socket, c.page, c.answers);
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
  StandIn service(socket, Page::Sealed, Answers::Properly, test::kOtherUser);
  EXPECT_EQ(openKey("Software\\Known"), platform::kErrorAccessDenied);
  EXPECT_EQ(service.requests(), 0);
}

TEST_F(ServiceClientTest, AServiceThatStallsAnswersTimeoutAndTheNextCallConnectsAgain) {
  StandIn service(socket, Page::Sealed, Answers::Never);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(openKey("Software\\Known"), platform::kErrorTimeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(openKey("Software\\Known"), 0);
  EXPECT_EQ(service.connections(), 2);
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

}  // namespace
}  // namespace objstore
