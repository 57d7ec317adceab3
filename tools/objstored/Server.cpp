// The poll loop.
#include "Server.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::objstored {

namespace protocol = objstore::platform::posix::protocol;

namespace {
constexpr int kRequestsPerRound = 64;
constexpr int kAcceptsPerRound = 64;
}  // namespace

bool Server::acceptConnections() {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
      ::close(fd);
      continue;
    }
    const uint32_t uid = static_cast<uint32_t>(peer.uid);
    if (connections_.size() >= limits_.connections || perUid_[uid] >= limits_.connectionsPerUid) {
      ::close(fd);
      continue;
    }
    ++perUid_[uid];
    connections_.push_back(std::make_unique<Connection>(fd, uid));
  }
  return true;
}

void Server::close(size_t index) {
  const uint32_t uid = connections_[index]->uid();
  if (--perUid_[uid] == 0) perUid_.erase(uid);
  connections_[index] = std::move(connections_.back());
  connections_.pop_back();
}

bool Server::answer(Connection& c, const std::string& payload) {
  protocol::Request request;
  if (!protocol::decodeRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &request))
    return false;
  std::string frame;
  if (request.op == protocol::Op::Hello) {
    protocol::Response hello;
    hello.version = protocol::kVersion;
    hello.code = request.version == protocol::kVersion ? platform::kErrorSuccess : platform::kErrorInvalidParameter;
    if (hello.code == platform::kErrorSuccess) c.setHelloDone();
    protocol::encodeResponse(request.op, hello, &frame);
    c.queue(frame, hello.code == platform::kErrorSuccess);
    return true;
  }
  if (!c.helloDone()) return false;
  const uint64_t before = store_.changeCount();
  // The user the service runs as owns its store: its own processes (a private service's
  // user) may do what root may.
  const uint32_t caller = c.uid() == static_cast<uint32_t>(::geteuid()) ? 0 : c.uid();
  const protocol::Response response = requests_.handle(request, caller);
  if (store_.changeCount() != before) page_.advance();
  if (!protocol::encodeResponse(request.op, response, &frame)) {
    // An answer larger than a frame may be (cannot happen with the store's limits).
    protocol::Response tooLarge;
    tooLarge.code = platform::kErrorInsufficientBuffer;
    protocol::encodeResponse(request.op, tooLarge, &frame);
  }
  c.queue(frame, false);
  return true;
}

bool Server::serve(Connection& c, bool readable, bool writable, Clock::time_point now, bool* more) {
  if (readable && !c.receive(now)) return false;
  std::string payload;
  bool bad = false;
  int handled = 0;
  while (handled < kRequestsPerRound && c.unsent() <= limits_.unsentAnswers && c.nextPayload(&payload, &bad, now)) {
    if (!answer(c, payload)) return false;
    ++handled;
  }
  if (bad || c.unsent() > limits_.unsentAnswers) return false;
  if (handled == kRequestsPerRound) *more = true;  // frames may be waiting: come back at once
  if ((writable || c.unsent() > 0) && !c.send(page_.readOnlyFd())) return false;
  return true;
}

int Server::run(int stopFd) {
  std::vector<pollfd> fds;
  bool more = false;
  for (;;) {
    fds.clear();
    fds.push_back({stopFd, POLLIN, 0});
    const bool listening = Clock::now() >= listenerRestsUntil_;
    fds.push_back({listening ? listen_ : -1, POLLIN, 0});
    bool midFrame = false;
    for (const auto& c : connections_) {
      short events = POLLIN;
      if (c->unsent() > 0) events |= POLLOUT;
      fds.push_back({c->fd(), events, 0});
      midFrame = midFrame || c->midFrame();
    }
    const int timeout = more ? 0 : (midFrame || !listening) ? 250 : -1;
    more = false;
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return 1;
    if (fds[0].revents & POLLIN) return 0;
    const Clock::time_point now = Clock::now();
    const Clock::time_point stallDeadline = now - limits_.stall;
    // Connections first, by their place in this round's poll set; then new ones.
    const size_t polled = fds.size() - 2;
    std::vector<bool> keep(polled, true);
    for (size_t i = 0; i < polled; ++i) {
      Connection& c = *connections_[i];
      const short revents = fds[i + 2].revents;
      const bool readable = revents & (POLLIN | POLLHUP | POLLERR);
      keep[i] = serve(c, readable, revents & POLLOUT, now, &more) && !c.stalledSince(stallDeadline);
    }
    for (size_t i = polled; i-- > 0;)
      if (!keep[i]) close(i);
    if ((fds[1].revents & POLLIN) && !acceptConnections()) listenerRestsUntil_ = now + std::chrono::milliseconds(200);
  }
}

}  // namespace objstore::objstored
