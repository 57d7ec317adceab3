// Framed, non-blocking I/O of one connection.
#include "Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::objstored {

namespace protocol = objstore::platform::posix::protocol;

namespace {
constexpr size_t kReadPerRound = 256 * 1024;
constexpr size_t kSendPerRound = 1024 * 1024;
// A buffer that held a large frame is given back rather than kept for the next one.
constexpr size_t kKeptCapacity = 64 * 1024;

void release(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
  else buffer.clear();
}

// The frame's whole size once its header is in; 0 before.
size_t frameSize(const std::string& in, bool* bad) {
  *bad = false;
  if (in.size() < protocol::kHeaderSize) return 0;
  uint32_t payload = 0;
  if (!protocol::readHeader(reinterpret_cast<const uint8_t*>(in.data()), &payload)) {
    *bad = true;
    return 0;
  }
  return protocol::kHeaderSize + payload;
}

static_assert(Connection::kHeaderBytes == protocol::kHeaderSize);

}  // namespace

Connection::Connection(int fd, uint32_t uid, Clock::time_point now) : fd_(fd), uid_(uid), lastUsed_(now) {
  socklen_t size = sizeof sendBuffer_;
  if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer_, &size) != 0) sendBuffer_ = 0;
}

// The connection owns its descriptor; copying is deleted so that it is closed once.
Connection::~Connection() { ::close(fd_); }

bool Connection::mayAnswer() const {
  if (unsent() > 0) return false;
  int queued = 0;
  if (::ioctl(fd_, SIOCOUTQ, &queued) != 0) return true;
  // The kernel's own test of a Unix socket's writability: what the peer has not read is at
  // most a quarter of the send buffer.
  return static_cast<int64_t>(queued) * 4 <= sendBuffer_;
}

bool Connection::complete() const {
  bool bad = false;
  const size_t size = frameSize(in_, &bad);
  return size != 0 && in_.size() >= size;
}

size_t Connection::roomWanted() const {
  bool bad = false;
  const size_t size = frameSize(in_, &bad);
  return size > kFreeFrame + granted_ ? size - kFreeFrame - granted_ : 0;
}

bool Connection::receive(Clock::time_point now) {
  size_t total = 0;
  while (total < kReadPerRound) {
    bool bad = false;
    const size_t size = frameSize(in_, &bad);
    if (bad) return false;
    if (size != 0 && in_.size() >= size) break;  // whole
    // A small frame is read in one call with whatever follows it, up to the free share; a
    // larger one only up to its own end, as far as its room goes.
    const size_t end = size > kFreeFrame ? std::min(size, kFreeFrame + granted_) : kFreeFrame;
    if (in_.size() >= end) break;  // waiting for room
    const size_t want = std::min({end - in_.size(), size_t{64 * 1024}, kReadPerRound - total});
    const size_t had = in_.size();
    in_.resize(had + want);
    const ssize_t n = ::recv(fd_, in_.data() + had, want, MSG_DONTWAIT);
    in_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) {
      if (had == 0) frameStart_ = now;
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  return true;
}

size_t Connection::takePayload(std::string* payload, Clock::time_point now) {
  bool bad = false;
  const size_t size = frameSize(in_, &bad);
  payload->assign(in_, protocol::kHeaderSize, size - protocol::kHeaderSize);
  if (in_.size() > size) {
    in_.erase(0, size);  // what a client sent ahead: the next frame, whose time starts now
    frameStart_ = now;
  } else {
    release(in_);
  }
  lastUsed_ = now;
  const size_t back = granted_;
  granted_ = 0;
  return back;
}

void Connection::queue(const std::string& frame, bool withFd) {
  if (withFd) fdAt_.push_back(out_.size());
  out_ += frame;
}

bool Connection::send(int pageFd) {
  size_t total = 0;
  while (sent_ < out_.size() && total < kSendPerRound) {
    const bool fdHere = !fdAt_.empty() && fdAt_.front() == sent_;
    size_t end = out_.size();
    for (size_t at : fdAt_)
      if (at > sent_) {
        end = at;  // the next descriptor goes with its own frame's first byte
        break;
      }
    iovec io{const_cast<char*>(out_.data() + sent_), end - sent_};
    msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (fdHere) {
      std::memset(control, 0, sizeof control);
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &pageFd, sizeof(int));
    }
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (fdHere) fdAt_.pop_front();  // the descriptor went with the first byte sent
    sent_ += static_cast<size_t>(n);
    total += static_cast<size_t>(n);
  }
  if (sent_ == out_.size() && fdAt_.empty()) {
    release(out_);
    sent_ = 0;
  }
  return true;
}

}  // namespace objstore::objstored
