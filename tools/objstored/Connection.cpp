// Framed, non-blocking I/O of one connection.
#include "Connection.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::objstored {

namespace protocol = objstore::platform::posix::protocol;

namespace {
constexpr size_t kReadPerRound = 256 * 1024;
constexpr size_t kSendPerRound = 1024 * 1024;
constexpr size_t kBacklog = protocol::kHeaderSize + protocol::kMaxPayload;
}  // namespace

Connection::~Connection() { ::close(fd_); }

bool Connection::receive(Clock::time_point now) {
  if (consumed_ > 0 && consumed_ == in_.size()) {
    in_.clear();
    consumed_ = 0;
  } else if (consumed_ > (1u << 20)) {
    in_.erase(0, consumed_);
    consumed_ = 0;
  }
  // Frames already received and not yet handled are enough: a peer that sends faster than
  // it is served waits in its socket buffer, not in the service's memory.
  if (in_.size() - consumed_ >= kBacklog) return true;
  size_t total = 0;
  char buffer[64 * 1024];
  while (total < kReadPerRound) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      in_.append(buffer, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    return false;
  }
  noteFrameState(now);
  return true;
}

void Connection::noteFrameState(Clock::time_point now) {
  const bool partial = in_.size() > consumed_;
  if (partial && !midFrame_) frameStart_ = now;
  midFrame_ = partial;
}

bool Connection::nextPayload(std::string* payload, bool* bad, Clock::time_point now) {
  *bad = false;
  const size_t available = in_.size() - consumed_;
  if (available < protocol::kHeaderSize) return false;
  uint32_t size = 0;
  if (!protocol::readHeader(reinterpret_cast<const uint8_t*>(in_.data() + consumed_), &size)) {
    *bad = true;
    return false;
  }
  if (available - protocol::kHeaderSize < size) return false;
  payload->assign(in_, consumed_ + protocol::kHeaderSize, size);
  consumed_ += protocol::kHeaderSize + size;
  // What follows is a new frame: its own time starts now.
  midFrame_ = false;
  noteFrameState(now);
  return true;
}

void Connection::queue(const std::string& frame, bool withFd) {
  if (sent_ > 0 && sent_ == out_.size() && fdAt_.empty()) {
    out_.clear();
    sent_ = 0;
  }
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
    out_.clear();
    sent_ = 0;
  }
  return true;
}

}  // namespace objstore::objstored
