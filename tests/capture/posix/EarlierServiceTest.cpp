// A registry service of an earlier build does not know the request for a key's security: it
// takes it for a malformed request and closes the connection. Against one the switch counts
// as off, whatever the key says, and the status says why. The earlier service is the real
// one behind a relay that behaves so.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "capture/Capture.h"
#include "capture/CaptureSwitch.h"
#include "capture/CaptureTestSupport.h"
#include "config/Localize.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "support/posix/PassDescriptor.h"

namespace objstore {
namespace {

namespace protocol = platform::posix::protocol;

// Passes frames between a client and the service (the descriptor the Hello answer carries
// too), and cuts both off at the first request an earlier service would not decode.
class EarlierServiceRelay {
 public:
  EarlierServiceRelay(std::string path, std::string service) : path_(std::move(path)), service_(std::move(service)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(listener_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { run(); });
  }
  ~EarlierServiceRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  int refused() const { return refused_; }

 private:
  static int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // One read from from, written to to with any descriptor that came with it; false at the end.
  static bool pass(int from, int to, std::string* frames) {
    char buffer[65536];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{buffer, sizeof buffer};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(from, &msg, 0);
    if (n <= 0) return false;
    int passed = -1;
    if (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    if (frames) {
      // The requests: an operation past the earlier build's last is the end of the connection.
      frames->append(buffer, static_cast<size_t>(n));
      while (frames->size() > protocol::kHeaderSize) {
        uint32_t size = 0;
        if (!protocol::readHeader(reinterpret_cast<const uint8_t*>(frames->data()), &size)) return false;
        if (frames->size() < protocol::kHeaderSize + size) break;
        if (size > 0 && static_cast<uint8_t>((*frames)[protocol::kHeaderSize]) >= uint8_t(protocol::Op::KeySecurity))
          return false;
        frames->erase(0, protocol::kHeaderSize + size);
      }
    }
    const bool sent = test::sendWithDescriptor(to, buffer, static_cast<size_t>(n), passed);
    if (passed >= 0) ::close(passed);
    return sent;
  }
  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int service = connectTo(service_);
      std::string frames;
      // One connection at a time: the client under test holds one.
      while (!stop_ && service >= 0) {
        pollfd both[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
        if (::poll(both, 2, 20) <= 0) continue;
        if (both[0].revents && !pass(client, service, &frames)) {
          if (frames.size() > protocol::kHeaderSize) ++refused_;
          break;
        }
        if (both[1].revents && !pass(service, client, nullptr)) break;
      }
      if (service >= 0) ::close(service);
      ::close(client);
    }
  }

  std::string path_, service_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

class EarlierServiceTest : public test::CaptureTest {};

TEST_F(EarlierServiceTest, TheSwitchIsOffWhenTheServiceCannotSayWhoMayChangeItsKey) {
  if (!test::serviceBackend()) GTEST_SKIP() << "service mode only: the direct store answers for itself";
  ASSERT_EQ(captureTool({"on"}), 0) << toolErrors;
  ASSERT_TRUE(capture::readSwitch(Localize::getInstance()).on);
  const std::string service = std::getenv("OBJSTORE_REGISTRY_SOCKET");
  EarlierServiceRelay relay((env.root() / "earlier.sock").string(), service);
  ASSERT_TRUE(relay.ok());
  ::setenv("OBJSTORE_REGISTRY_SOCKET", (env.root() / "earlier.sock").c_str(), 1);
  const capture::SwitchState state = capture::readSwitch(Localize::getInstance());
  const int status = captureTool({"status"});
  ::setenv("OBJSTORE_REGISTRY_SOCKET", service.c_str(), 1);
  EXPECT_FALSE(state.on);
  EXPECT_TRUE(state.untrusted);
  EXPECT_NE(state.securityCode, 0);
  EXPECT_GT(relay.refused(), 0) << "the request went to the relay";
  EXPECT_EQ(status, 0);
  EXPECT_NE(toolOutput.find("capture:       off (Capture 1)"), std::string::npos) << toolOutput;
  EXPECT_NE(toolOutput.find("who may change the key cannot be learnt"), std::string::npos) << toolOutput;
  // The same key through the service itself is on.
  EXPECT_TRUE(capture::readSwitch(Localize::getInstance()).on);
}

}  // namespace
}  // namespace objstore
