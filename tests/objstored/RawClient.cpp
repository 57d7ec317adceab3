// The tests' raw client.
#include "RawClient.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace objstore::test {

// A failure does not throw: fd_ ends up as -1 and connected() reports it. ServiceProcess::start
// relies on this when it probes a service that is not listening yet.
RawClient::RawClient(const std::string& socketPath) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The copy stops one byte short of the array, and the zeroed struct supplies the terminator.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Sends the bytes as they are, without adding a header, so a test can send broken frames. send may
// take only part of them, hence the loop. MSG_NOSIGNAL turns a write to a closed connection into
// an error instead of a SIGPIPE that would end the test process.
bool RawClient::sendBytes(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Gathers size bytes from as many pieces as they arrive in; an end of stream before that is a
// failure. It uses recvmsg instead of recv because a descriptor may travel with the bytes.
bool RawClient::readExactly(void* buffer, size_t size, int timeoutMs, int* passedFd) {
  auto* p = static_cast<char*>(buffer);
  // One deadline covers all pieces: after 3 of 10 seconds, the next poll waits at most 7.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    iovec io{p + got, size - got};
    // The CMSG macros read headers in place, and a plain char array would not guarantee their
    // alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A received descriptor belongs to this process from here on. The first goes to a caller that
    // asked for one and has none yet; others are closed, or they would leak.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        if (passedFd && *passedFd < 0) *passedFd = fd;
        else ::close(fd);
      }
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Both reads share fd, so the descriptor is found whether it comes with the header or with the
// payload.
bool RawClient::hello(int* pageFd) {
  std::string frame;
  protocol::encodeRequest(request(protocol::Op::Hello), &frame);
  if (!sendBytes(frame)) return false;
  int fd = -1;
  uint8_t header[protocol::kHeaderSize];
  uint32_t size = 0;
  bool ok = readExactly(header, sizeof header, 10000, &fd) && protocol::readHeader(header, &size);
  std::string payload(size, '\0');
  ok = ok && readExactly(payload.data(), size, 10000, &fd);
  protocol::Response answer;
  ok = ok && protocol::decodeResponse(protocol::Op::Hello, reinterpret_cast<const uint8_t*>(payload.data()), size,
                                      &answer) &&
       answer.code == 0 && fd >= 0;
  // The descriptor changes hands only on full success; otherwise it is closed here and *pageFd
  // stays untouched.
  if (ok && pageFd) *pageFd = fd;
  else if (fd >= 0) ::close(fd);
  return ok;
}

// An answer is matched to its request by order alone, so threads sharing a connection must take
// turns. After a timeout the connection should not be used again: a late answer would be read as
// that of the next call.
bool RawClient::call(const protocol::Request& q, protocol::Response* a, int timeoutMs) {
  std::string frame;
  if (!protocol::encodeRequest(q, &frame) || !sendBytes(frame)) return false;
  uint8_t header[protocol::kHeaderSize];
  uint32_t size = 0;
  if (!readExactly(header, sizeof header, timeoutMs, nullptr) || !protocol::readHeader(header, &size)) return false;
  std::string payload(size, '\0');
  if (!readExactly(payload.data(), size, timeoutMs, nullptr)) return false;
  *a = protocol::Response();
  // True means that an answer was decoded, not that the operation succeeded; that is in a->code.
  return protocol::decodeResponse(q.op, reinterpret_cast<const uint8_t*>(payload.data()), size, a);
}

bool RawClient::closedWithin(int timeoutMs) {
  // The deadline is fixed once, so a service that keeps sending cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char sink[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    // An interrupted read goes round again; other errors count as the connection being gone.
    if (n < 0 && errno != EINTR) return true;
  }
}

// POLLRDHUP has to be requested, while poll reports POLLHUP and POLLERR unasked.
bool RawClient::hungUpWithin(int timeoutMs) {
  pollfd pfd{fd_, POLLRDHUP, 0};
  return ::poll(&pfd, 1, timeoutMs) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int32_t RawClient::unsolicited(int timeoutMs) {
  uint8_t frame[protocol::kHeaderSize + 4];
  uint32_t size = 0;
  if (!readExactly(frame, protocol::kHeaderSize, timeoutMs, nullptr) || !protocol::readHeader(frame, &size) || size != 4 ||
      !readExactly(frame + protocol::kHeaderSize, 4, timeoutMs, nullptr))
    return -1;
  protocol::Response a;
  // Unsolicited answers decode as any operation's, a batch's too; other codes alone do not.
  if (!protocol::decodeResponse(protocol::Op::Batch, frame + protocol::kHeaderSize, 4, &a)) return -1;
  return a.code;
}

// When the exchange fails, *id and *writable are left alone; when the service answers with an
// error code, they are still set from that answer.
int32_t RawClient::openKey(int64_t base, const std::string& relative, bool create, uint32_t access, bool everyone,
                           int64_t* id, bool* writable) {
  protocol::Request q = request(protocol::Op::OpenKey);
  q.baseId = base;
  q.relative = relative;
  q.create = create;
  q.access = access;
  q.everyone = everyone;
  protocol::Response a;
  if (!call(q, &a)) return -1;
  if (id) *id = a.id;
  if (writable) *writable = a.writable;
  return a.code;
}

int32_t RawClient::setValue(int64_t key, const std::string& name, const std::string& data, uint32_t type) {
  protocol::Request q = request(protocol::Op::SetValue);
  q.key = key;
  q.name = name;
  q.type = type;
  q.data.assign(data.begin(), data.end());
  protocol::Response a;
  return call(q, &a) ? a.code : -1;
}

int32_t RawClient::queryValue(int64_t key, const std::string& name, std::string* data) {
  protocol::Request q = request(protocol::Op::QueryValue);
  q.key = key;
  q.name = name;
  protocol::Response a;
  if (!call(q, &a)) return -1;
  if (data) data->assign(a.data.begin(), a.data.end());
  return a.code;
}

}  // namespace objstore::test
