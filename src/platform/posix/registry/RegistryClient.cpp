// The registry service's client: connection, requests with a deadline, the generation page
// and the key lookups remembered under it.
#include "platform/posix/registry/RegistryClient.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryService.h"

namespace objstore::platform::posix {

namespace {

constexpr int64_t kRequestTimeoutMs = 10000;
// Bounded: a process that walks a huge tree starts afresh instead of growing without end.
constexpr size_t kMaxCached = 4096;
constexpr size_t kMaxPageMapping = 4096;

int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is ready for events or the deadline passes; false on time-out or error.
bool waitFor(int fd, short events, int64_t deadlineMs) {
  for (;;) {
    const int64_t left = deadlineMs - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// The uid the service runs as when the package installed it.
bool isServiceUser(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char text[1024];
  return ::getpwnam_r("objstore", &entry, text, sizeof text, &found) == 0 && found && found->pw_uid == uid;
}

void closeDescriptors(msghdr* message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      ::close(fd);
    }
  }
}

}  // namespace

std::string foldRegistryPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

std::shared_ptr<RegistryClient> RegistryClient::current() {
  // Destroyed with the module: nothing stays connected or mapped by a module that is gone.
  static std::mutex guard;
  static std::shared_ptr<RegistryClient> open;
  std::string path = registrySocketPath();
  std::lock_guard<std::mutex> lock(guard);
  if (!open || open->socketPath_ != path) open = std::make_shared<RegistryClient>(std::move(path));
  return open;
}

RegistryClient::RegistryClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

RegistryClient::~RegistryClient() {
  std::lock_guard<std::mutex> lock(connectionLock_);
  disconnectLocked();
  std::lock_guard<std::mutex> cache(cacheLock_);
  if (pageMapping_) ::munmap(pageMapping_, pageSize_);
  pageMapping_ = nullptr;
  page_ = nullptr;
}

void RegistryClient::disconnectLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint64_t RegistryClient::generationLocked() const { return page_ ? page_->load(std::memory_order_acquire) : 0; }

int32_t RegistryClient::connectLocked(int64_t deadlineMs) {
  disconnectLocked();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) return kErrorServiceNotActive;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kErrorNotEnoughMemory;
  // Non-blocking: nobody listening fails at once; a full backlog is tried again until the
  // deadline instead of blocking without limit.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN && nowMs() < deadlineMs) {
      ::usleep(1000);
      continue;
    }
    ::close(fd);
    if (err == EAGAIN) return kErrorTimeout;
    return err == EACCES || err == EPERM ? kErrorAccessDenied : kErrorServiceNotActive;
  }
  // Only a service we trust answers our registry: root, the service's own user, or
  // ourselves (a private service). Another user's process at that path is refused.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      (peer.uid != 0 && peer.uid != ::geteuid() && !isServiceUser(peer.uid))) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  fd_ = fd;
  pid_ = ::getpid();

  protocol::Request hello;
  hello.op = protocol::Op::Hello;
  std::string frame;
  protocol::encodeRequest(hello, &frame);
  protocol::Response answer;
  bool nothingSent = false;
  int pageFd = -1;
  int32_t code = exchangeLocked(frame, protocol::Op::Hello, &answer, deadlineMs, &nothingSent, &pageFd);
  if (code == kErrorSuccess && answer.version != protocol::kVersion) code = kErrorRegistryIoFailed;
  if (code == kErrorSuccess && pageFd < 0) code = kErrorRegistryIoFailed;
  // The page must be one nobody can shrink under our mapping (a read past its end would be
  // SIGBUS), and ours only to read.
  struct stat st {};
  int seals = 0;
  if (code == kErrorSuccess &&
      (::fstat(pageFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(uint64_t)) ||
       (seals = ::fcntl(pageFd, F_GET_SEALS)) < 0 || !(seals & F_SEAL_SHRINK) ||
       (::fcntl(pageFd, F_GETFL) & O_ACCMODE) != O_RDONLY))
    code = kErrorRegistryIoFailed;
  void* mapping = MAP_FAILED;
  size_t size = 0;
  if (code == kErrorSuccess) {
    size = static_cast<size_t>(st.st_size) < kMaxPageMapping ? static_cast<size_t>(st.st_size) : kMaxPageMapping;
    mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, pageFd, 0);
    if (mapping == MAP_FAILED) code = kErrorNotEnoughMemory;
  }
  if (pageFd >= 0) ::close(pageFd);
  if (code != kErrorSuccess) {
    disconnectLocked();
    return code;
  }
  // A new connection may be to another service: nothing remembered under the old page holds.
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (pageMapping_) ::munmap(pageMapping_, pageSize_);
  pageMapping_ = mapping;
  pageSize_ = size;
  page_ = static_cast<const std::atomic<uint64_t>*>(mapping);
  cache_.clear();
  cacheGeneration_ = generationLocked();
  return kErrorSuccess;
}

// One frame out, one frame in, on the connected socket. pageFd, when given, receives a
// descriptor passed with the answer (any other is closed).
int32_t RegistryClient::exchangeLocked(const std::string& frame, protocol::Op op, protocol::Response* response,
                                       int64_t deadlineMs, bool* nothingSent, int* pageFd) {
  *nothingSent = true;
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      *nothingSent = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd_, POLLOUT, deadlineMs)) return kErrorTimeout;
      continue;
    }
    return kErrorServiceNotActive;  // the service went away
  }

  size_t have = 0;
  size_t need = protocol::kHeaderSize;
  bool haveHeader = false;
  for (;;) {
    if (buffer_.size() < need) buffer_.resize(need < 65536 ? 65536 : need);
    if (have >= need) {
      if (haveHeader) break;
      uint32_t payload = 0;
      if (!protocol::readHeader(buffer_.data(), &payload)) return kErrorRegistryIoFailed;
      haveHeader = true;
      need = protocol::kHeaderSize + payload;
      continue;
    }
    iovec io{buffer_.data() + have, buffer_.size() - have};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd_, POLLIN, deadlineMs)) return kErrorTimeout;
      continue;
    }
    if (n <= 0) return kErrorServiceNotActive;
    if (message.msg_controllen > 0) {
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      if (pageFd && *pageFd < 0 && c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
          c->cmsg_len == CMSG_LEN(sizeof(int)) && !CMSG_NXTHDR(&message, c)) {
        std::memcpy(pageFd, CMSG_DATA(c), sizeof(int));
      } else {
        closeDescriptors(&message);
      }
    }
    have += static_cast<size_t>(n);
    // A well-behaved service answers one frame per request: more is a fault.
    if (haveHeader && have > need) return kErrorRegistryIoFailed;
  }
  if (have != need) return kErrorRegistryIoFailed;
  *response = protocol::Response();
  if (!protocol::decodeResponse(op, buffer_.data() + protocol::kHeaderSize, need - protocol::kHeaderSize, response))
    return kErrorRegistryIoFailed;
  if (buffer_.size() > (1u << 20)) std::vector<uint8_t>().swap(buffer_);  // keep no large answer
  return response->code;
}

int32_t RegistryClient::call(const protocol::Request& request, protocol::Response* response, uint64_t* generation) {
  std::string frame;
  if (!protocol::encodeRequest(request, &frame)) {
    // More than a frame may carry: past the service's limit on a value's data, or a name
    // or path past the platform's.
    return request.data.size() > (1u << 20) || request.op == protocol::Op::Batch ? kErrorNotEnoughQuota
                                                                                   : kErrorInvalidParameter;
  }
  std::lock_guard<std::mutex> lock(connectionLock_);
  const int64_t deadline = nowMs() + kRequestTimeoutMs;
  for (int attempt = 0;; ++attempt) {
    if (fd_ < 0 || pid_ != ::getpid()) {
      int32_t code = connectLocked(deadline);
      if (code != kErrorSuccess) return code;
    }
    if (generation) {
      std::lock_guard<std::mutex> cache(cacheLock_);
      *generation = generationLocked();
    }
    bool nothingSent = true;
    const int32_t code = exchangeLocked(frame, request.op, response, deadline, &nothingSent, nullptr);
    if (code == kErrorTimeout || code == kErrorServiceNotActive || code == kErrorRegistryIoFailed) {
      // The connection is not usable again. A service that went away since the last request
      // refuses the first bytes: the request was not seen, so a new connection may take it.
      disconnectLocked();
      if (code == kErrorServiceNotActive && nothingSent && attempt == 0) continue;
    }
    return code;
  }
}

bool RegistryClient::lookup(const std::string* foldedBase, CachedKey* base, const std::string& folded,
                            CachedKey* key) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!page_ || generationLocked() != cacheGeneration_ || cache_.empty()) return false;
  if (foldedBase) {
    auto found = cache_.find(*foldedBase);
    if (found == cache_.end()) return false;
    *base = found->second;
  }
  auto found = cache_.find(folded);
  if (found == cache_.end()) return false;
  *key = found->second;
  return true;
}

void RegistryClient::remember(uint64_t generation, const std::string* foldedBase, CachedKey base,
                              const std::string& folded, CachedKey key) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  // The answer belongs to this generation only if nothing changed while it was made.
  if (!page_ || generation == 0 || generationLocked() != generation) return;
  if (cacheGeneration_ != generation || cache_.size() >= kMaxCached) {
    cache_.clear();
    cacheGeneration_ = generation;
  }
  if (foldedBase) cache_[*foldedBase] = base;
  cache_[folded] = key;
}

}  // namespace objstore::platform::posix
