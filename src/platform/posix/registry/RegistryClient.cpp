// The registry service's client: connection, requests with a deadline, reconnection after
// an idle close or a restart, the generation page and the lookups remembered under it, and
// the fork handlers.
#include "platform/posix/registry/RegistryClient.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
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
// How long a refused or busy connection is asked again before the call answers.
constexpr int64_t kBusyWaitMs = 2000;
constexpr int64_t kLongestPauseMs = 250;
// After a whole wait found nobody listening, calls try once, without waiting, for this long:
// a stopped service does not cost every call of every host the whole wait.
constexpr int64_t kNoListenerMs = 10000;
// How long a sign of the service's life lets remembered answers stand without another look:
// a clean look at the open connection (until the coarse clock moves on), or the notice of
// the service that closed it as idle.
constexpr int64_t kWatchedMs = 1;
constexpr int64_t kUnwatchedMs = 1000;
// A request sent again (the service closed the connection before reading it) at most so often.
constexpr int kMaxResends = 8;
// Bounded: a process that walks a huge tree starts afresh instead of growing without end.
constexpr size_t kMaxCached = 4096;
constexpr size_t kMaxCachedValue = 4096;
constexpr size_t kMaxCachedValueBytes = 256 * 1024;
constexpr size_t kMaxPageMapping = 4096;

int64_t nowMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The clock of the signs of the service's life: read on every remembered answer, so the
// cheap one (it moves in steps of the kernel's tick, a few milliseconds at most).
int64_t coarseMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int64_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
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

// A request that changes the registry: never sent twice, since the service may have made
// the change before it went away.
bool changes(const protocol::Request& request) {
  switch (request.op) {
    case protocol::Op::OpenKey: return request.create;
    case protocol::Op::DeleteKey:
    case protocol::Op::SetValue:
    case protocol::Op::DeleteValue:
    case protocol::Op::Batch:
    case protocol::Op::CreateLockFile: return true;
    default: return false;
  }
}

// Pauses before a connection is asked again; spread, so that many processes refused at
// once do not all come back at once.
int64_t spread(int64_t pauseMs) {
  static thread_local unsigned state = static_cast<unsigned>(::getpid()) * 2654435761u;
  state = state * 1103515245u + 12345u;
  return pauseMs / 2 + static_cast<int64_t>((state >> 16) % static_cast<unsigned>(pauseMs / 2 + 1));
}

// The client of the named socket now, and every client alive (for the fork handlers). Both
// locks are held only briefly; the fork handlers hold them across fork().
std::mutex gCurrentLock;
std::mutex gClientsLock;
RegistryClient* gClients = nullptr;

// The page as the calling thread's last request went out under it: the key lookup its
// answer gives is remembered under that tree generation, whatever values changed since.
struct SentUnder {
  const RegistryClient* client = nullptr;
  uint64_t generation = 0;
  uint64_t tree = 0;
};
thread_local SentUnder tSentUnder;

}  // namespace

std::string foldRegistryPath(std::string_view path) {
  std::string folded(path);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

std::shared_ptr<RegistryClient> RegistryClient::current() {
  // Destroyed with the module: nothing stays connected or mapped by a module that is gone.
  static std::shared_ptr<RegistryClient> open;
  std::string path = registrySocketPath();
  std::shared_ptr<RegistryClient> replaced;  // let go outside the lock
  std::lock_guard<std::mutex> lock(gCurrentLock);
  if (!open || open->socketPath_ != path) {
    replaced = std::move(open);
    open = std::make_shared<RegistryClient>(std::move(path));
  }
  return open;
}

RegistryClient::RegistryClient(std::string socketPath) : socketPath_(std::move(socketPath)) {
  static const int handlers = ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
  (void)handlers;
  std::lock_guard<std::mutex> lock(gClientsLock);
  next_ = gClients;
  if (gClients) gClients->prev_ = this;
  gClients = this;
}

RegistryClient::~RegistryClient() {
  {
    std::lock_guard<std::mutex> lock(gClientsLock);
    if (prev_) prev_->next_ = next_;
    else gClients = next_;
    if (next_) next_->prev_ = prev_;
  }
  std::lock_guard<std::mutex> lock(connectionLock_);
  disconnectLocked();
  forgetServiceLocked();
  if (pageMapping_) ::munmap(pageMapping_, pageSize_);
}

// Around fork(): every lock that is held only briefly is taken, so that the child finds each
// in a state it can use. The connection's lock may be held by another thread for a whole
// request: the child makes it anew (a mutex held at the fork stays locked in the child for
// ever), together with what that thread may have been changing, and gives up the inherited
// connection, which is the parent's. What is remembered stays: the child finds out whether
// the service still runs as a process without a connection does.
void RegistryClient::beforeFork() {
  gCurrentLock.lock();
  gClientsLock.lock();
  for (RegistryClient* c = gClients; c; c = c->next_) c->cacheLock_.lock();
}

void RegistryClient::afterForkInParent() {
  for (RegistryClient* c = gClients; c; c = c->next_) c->cacheLock_.unlock();
  gClientsLock.unlock();
  gCurrentLock.unlock();
}

void RegistryClient::afterForkInChild() {
  for (RegistryClient* c = gClients; c; c = c->next_) {
    new (&c->connectionLock_) std::mutex;
    if (c->fd_ >= 0) ::close(c->fd_);
    c->fd_ = -1;
    c->connected_.store(false);
    new (&c->buffer_) std::vector<uint8_t>;  // the old one may be half changed: left as it is
    c->cacheLock_.unlock();
  }
  gClientsLock.unlock();
  gCurrentLock.unlock();
}

void RegistryClient::disconnectLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connected_.store(false, std::memory_order_relaxed);
}

// The service that wrote the page has gone: nothing remembered under it holds. The mapping
// stays (a reader without the lock may be at it) until a new page goes over it.
void RegistryClient::forgetServiceLocked() {
  std::lock_guard<std::mutex> lock(cacheLock_);
  keyEpoch_.fetch_add(1);
  page_.store(nullptr);
  tree_.store(nullptr);
  pageDevice_ = 0;
  pageInode_ = 0;
  forgetKeysLocked(0);
  forgetValuesLocked(0);
}

void RegistryClient::forgetKeysLocked(uint64_t tree) {
  keyEpoch_.fetch_add(1);
  cache_.clear();
  keyGeneration_ = tree;
}

void RegistryClient::forgetValuesLocked(uint64_t generation) {
  values_.clear();
  valueBytes_ = 0;
  valueGeneration_ = generation;
}

uint64_t RegistryClient::generationLocked() const {
  const std::atomic<uint64_t>* page = page_.load(std::memory_order_relaxed);
  return page ? page->load(std::memory_order_acquire) : 0;
}

uint64_t RegistryClient::treeLocked() const {
  const std::atomic<uint64_t>* tree = tree_.load(std::memory_order_relaxed);
  return tree ? tree->load(std::memory_order_acquire) : 0;
}

bool RegistryClient::keysUsableLocked() const {
  return page_.load(std::memory_order_relaxed) && generationLocked() != protocol::kPageDead && treeLocked() == keyGeneration_;
}

bool RegistryClient::valuesUsableLocked() const {
  const uint64_t generation = generationLocked();
  return page_.load(std::memory_order_relaxed) && generation != protocol::kPageDead && generation == valueGeneration_;
}

int32_t RegistryClient::connectLocked(int64_t deadlineMs, bool* refused) {
  *refused = false;
  disconnectLocked();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) return kErrorServiceNotActive;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return kErrorNotEnoughMemory;
  // Non-blocking: nobody listening fails at once; a full backlog is the service's to
  // clear, and the caller asks again after a pause.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EAGAIN) return kErrorBusy;
    *refused = err == ECONNREFUSED;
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
  bool sentAny = false, gotAny = false;
  int pageFd = -1;
  Outcome outcome = sendLocked(frame, deadlineMs, &sentAny);
  if (outcome == Outcome::Answered) outcome = receiveLocked(protocol::Op::Hello, &answer, deadlineMs, &gotAny, &pageFd);
  int32_t code = kErrorSuccess;
  switch (outcome) {
    case Outcome::Answered: code = answer.code; break;
    // Accepted and let go before a word: a service at its limit that tells us so, or one
    // that does not say.
    case Outcome::Notice:
    case Outcome::HungUp: code = kErrorBusy; break;
    case Outcome::TimedOut: code = kErrorTimeout; break;
    case Outcome::Broken: code = kErrorRegistryIoFailed; break;
  }
  if (code == kErrorSuccess && answer.version != protocol::kVersion) code = kErrorRegistryIoFailed;
  if (code == kErrorSuccess && pageFd < 0) code = kErrorRegistryIoFailed;
  if (code == kErrorBusy) aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
  // The page must be one nobody can shrink under our mapping (a read past its end would be
  // SIGBUS), and ours only to read.
  struct stat st {};
  int seals = 0;
  if (code == kErrorSuccess &&
      (::fstat(pageFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(uint64_t)) ||
       (seals = ::fcntl(pageFd, F_GET_SEALS)) < 0 || !(seals & F_SEAL_SHRINK) ||
       (::fcntl(pageFd, F_GETFL) & O_ACCMODE) != O_RDONLY))
    code = kErrorRegistryIoFailed;
  bool samePage = false;
  if (code == kErrorSuccess) {
    std::lock_guard<std::mutex> lock(cacheLock_);
    samePage = page_.load(std::memory_order_relaxed) && pageDevice_ == st.st_dev && pageInode_ == st.st_ino;
  }
  // One whole page is mapped whatever the file's size (at least a word, and sealed against
  // shrinking: the page is there), so that a new service's page can be mapped over the old
  // one at the same address.
  size_t size = 0;
  if (code == kErrorSuccess && !samePage)
    size = static_cast<size_t>(st.st_size) < kMaxPageMapping ? static_cast<size_t>(st.st_size) : kMaxPageMapping;
  if (code != kErrorSuccess) {
    if (pageFd >= 0) ::close(pageFd);
    disconnectLocked();
    return code;
  }
  connected_.store(true, std::memory_order_relaxed);
  aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
  // The same page: the same service, which closed our connection as idle; what is
  // remembered holds. Another page is another service: nothing remembered holds.
  if (samePage) {
    ::close(pageFd);
    return kErrorSuccess;
  }
  std::lock_guard<std::mutex> lock(cacheLock_);
  // Whoever holds an answer under the old page sees the epoch move before the words do.
  keyEpoch_.fetch_add(1);
  page_.store(nullptr);
  tree_.store(nullptr);
  void* mapping = ::mmap(pageMapping_, kMaxPageMapping, PROT_READ, MAP_SHARED | (pageMapping_ ? MAP_FIXED : 0),
                         pageFd, 0);
  ::close(pageFd);
  if (mapping == MAP_FAILED) {
    // Nothing holds by the old page any more; its mapping, whatever is left of it, goes with
    // the client.
    forgetKeysLocked(0);
    forgetValuesLocked(0);
    disconnectLocked();
    return kErrorNotEnoughMemory;
  }
  pageMapping_ = mapping;
  pageSize_ = kMaxPageMapping;
  pageDevice_ = st.st_dev;
  pageInode_ = st.st_ino;
  const auto* page = static_cast<const std::atomic<uint64_t>*>(mapping);
  // A page without the marker (a service of an earlier build) keeps no tree word: key
  // lookups then hold only while the generation itself stands.
  const bool keepsTree = size >= (protocol::kTreeMarkerWord + 1) * sizeof(uint64_t) &&
                         page[protocol::kTreeMarkerWord].load(std::memory_order_acquire) == protocol::kTreeMarker;
  tree_.store(keepsTree ? &page[protocol::kTreeWord] : &page[protocol::kGenerationWord]);
  page_.store(page);
  forgetKeysLocked(treeLocked());
  forgetValuesLocked(generationLocked());
  return kErrorSuccess;
}

RegistryClient::Outcome RegistryClient::sendLocked(const std::string& frame, int64_t deadlineMs, bool* sentAny) {
  *sentAny = false;
  size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      *sentAny = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd_, POLLOUT, deadlineMs)) return Outcome::TimedOut;
      continue;
    }
    return n < 0 && (errno == EPIPE || errno == ECONNRESET) ? Outcome::HungUp : Outcome::Broken;
  }
  return Outcome::Answered;
}

// One frame in. pageFd, when given, receives a descriptor passed with it (any other is
// closed). A frame of a bare busy or reconnect code is the service's notice that it closes
// the connection without having read what we sent.
RegistryClient::Outcome RegistryClient::receiveLocked(protocol::Op op, protocol::Response* response,
                                                      int64_t deadlineMs, bool* gotAny, int* pageFd) {
  *gotAny = false;
  size_t have = 0;
  size_t need = protocol::kHeaderSize;
  bool haveHeader = false;
  for (;;) {
    if (buffer_.size() < need) buffer_.resize(need < 65536 ? 65536 : need);
    if (have >= need) {
      if (haveHeader) break;
      uint32_t payload = 0;
      if (!protocol::readHeader(buffer_.data(), &payload)) return Outcome::Broken;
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
      if (!waitFor(fd_, POLLIN, deadlineMs)) return Outcome::TimedOut;
      continue;
    }
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return Outcome::HungUp;
    if (n < 0) return Outcome::Broken;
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
    *gotAny = true;
    // A well-behaved service answers one frame per request: more is a fault.
    if (haveHeader && have > need) return Outcome::Broken;
  }
  if (have != need) return Outcome::Broken;
  *response = protocol::Response();
  const size_t payload = need - protocol::kHeaderSize;
  if (payload == sizeof(int32_t)) {
    int32_t code = 0;
    std::memcpy(&code, buffer_.data() + protocol::kHeaderSize, sizeof code);
    if (code == protocol::kAnswerBusy || code == protocol::kAnswerReconnect) {
      response->code = code;
      return Outcome::Notice;
    }
  }
  if (!protocol::decodeResponse(op, buffer_.data() + protocol::kHeaderSize, payload, response))
    return Outcome::Broken;
  if (buffer_.size() > (1u << 20)) std::vector<uint8_t>().swap(buffer_);  // keep no large answer
  return Outcome::Answered;
}

// What an open connection with no request outstanding shows: nothing (Answered), the
// service's notice that it closed it, its end (HungUp), or what no service sends (Broken).
RegistryClient::Outcome RegistryClient::idleStateLocked() {
  pollfd p{fd_, POLLIN, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Outcome::Answered;
  if (n < 0) return Outcome::Broken;
  protocol::Response unasked;
  bool gotAny = false;
  const Outcome outcome = receiveLocked(protocol::Op::Hello, &unasked, nowMs() + 100, &gotAny, nullptr);
  return outcome == Outcome::Notice || outcome == Outcome::HungUp ? outcome : Outcome::Broken;
}

// True while remembered answers may be given: the service that wrote the page showed it
// runs a moment ago, or shows it now.
bool RegistryClient::serviceKnownAlive() {
  const int64_t now = coarseMs();
  const bool connected = connected_.load(std::memory_order_relaxed);
  if (now - aliveAtMs_.load(std::memory_order_relaxed) < (connected ? kWatchedMs : kUnwatchedMs)) return true;
  {
    std::lock_guard<std::mutex> lock(cacheLock_);
    if (!page_.load(std::memory_order_relaxed) || (cache_.empty() && values_.empty())) return false;  // nothing to answer from
  }
  std::unique_lock<std::mutex> connection(connectionLock_, std::try_to_lock);
  // A request is under way: its thread sees what the connection shows, and forgets what is
  // remembered if the service went away.
  if (!connection.owns_lock()) return true;
  if (fd_ >= 0 && pid_ == ::getpid()) {
    const Outcome idle = idleStateLocked();
    if (idle == Outcome::Answered || idle == Outcome::Notice) {
      if (idle == Outcome::Notice) disconnectLocked();
      aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
      return true;
    }
  } else {
    // No connection of ours (closed as idle, or inherited over a fork): a new one says
    // whether the service that wrote the page still runs.
    bool refused = false;
    const int32_t code = connectLocked(nowMs() + kRequestTimeoutMs, &refused);
    if (code == kErrorSuccess || code == kErrorBusy) return true;
  }
  disconnectLocked();
  forgetServiceLocked();
  return false;
}

int32_t RegistryClient::call(const protocol::Request& request, protocol::Response* response, uint64_t* generation) {
  std::string frame;
  if (!protocol::encodeRequest(request, &frame)) {
    // More than a frame may carry: past the service's limit on a value's data, or a name
    // or path past the platform's.
    return request.data.size() > (1u << 20) || request.op == protocol::Op::Batch ? kErrorNotEnoughQuota
                                                                                   : kErrorInvalidParameter;
  }
  const bool change = changes(request);
  std::lock_guard<std::mutex> lock(connectionLock_);
  const int64_t start = nowMs();
  const int64_t deadline = start + kRequestTimeoutMs;
  const int64_t waitEnds = start + kBusyWaitMs;
  int64_t pause = 4;
  int resends = 0;
  // False when the wait for a busy or refused service is over.
  auto pauseBeforeAgain = [&] {
    const int64_t wait = spread(pause);
    if (nowMs() + wait >= waitEnds) return false;
    sleepMs(wait);
    pause = pause * 2 < kLongestPauseMs ? pause * 2 : kLongestPauseMs;
    return true;
  };
  for (;;) {
    if (fd_ >= 0 && pid_ != ::getpid()) disconnectLocked();
    if (fd_ >= 0) {
      bool dead = false;
      {
        std::lock_guard<std::mutex> cache(cacheLock_);
        dead = page_.load(std::memory_order_relaxed) && generationLocked() == protocol::kPageDead;
      }
      // Anything to read now came unasked: the service closed the connection, as idle
      // (our request was not sent: it goes on a new one) or by going away.
      const Outcome idle = dead ? Outcome::HungUp : idleStateLocked();
      if (idle == Outcome::Notice) aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
      if (idle != Outcome::Answered) disconnectLocked();
      if (idle != Outcome::Answered && idle != Outcome::Notice) forgetServiceLocked();
    }
    if (fd_ < 0) {
      bool refused = false;
      const int32_t code = connectLocked(deadline, &refused);
      const bool tryAgain = code == kErrorBusy || (refused && nowMs() >= noListenerUntilMs_);
      if (tryAgain && pauseBeforeAgain()) continue;
      if (refused) {
        if (noListenerUntilMs_ <= nowMs()) noListenerUntilMs_ = nowMs() + kNoListenerMs;
        forgetServiceLocked();
      }
      if (code != kErrorSuccess) return code;
      noListenerUntilMs_ = 0;
    }
    if (generation) {
      std::lock_guard<std::mutex> cache(cacheLock_);
      const uint64_t tree = treeLocked();
      *generation = generationLocked();
      tSentUnder = SentUnder{this, *generation, tree};
    }
    bool sentAny = false, gotAny = false;
    Outcome outcome = sendLocked(frame, deadline, &sentAny);
    if (outcome == Outcome::Answered) outcome = receiveLocked(request.op, response, deadline, &gotAny, nullptr);
    switch (outcome) {
      case Outcome::Answered:
        aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
        return response->code;
      case Outcome::Notice: {
        // Closed without reading the request: it goes out again on a new connection.
        const bool busy = response->code == protocol::kAnswerBusy;
        disconnectLocked();
        aliveAtMs_.store(coarseMs(), std::memory_order_relaxed);
        if (busy ? pauseBeforeAgain() : ++resends <= kMaxResends) continue;
        return kErrorBusy;
      }
      case Outcome::HungUp:
        disconnectLocked();
        forgetServiceLocked();
        // Gone before it read a byte of ours, or a request that changes nothing: asked
        // again. A change it may have made before it went is not made a second time.
        if ((!sentAny || !change) && ++resends <= kMaxResends) continue;
        return change ? kErrorRegistryIoFailed : kErrorServiceNotActive;
      case Outcome::TimedOut:
        disconnectLocked();
        return kErrorTimeout;
      case Outcome::Broken:
        disconnectLocked();
        forgetServiceLocked();
        return kErrorRegistryIoFailed;
    }
  }
}

bool RegistryClient::lookup(const std::string* foldedBase, CachedKey* base, const std::string& folded,
                            CachedKey* key) {
  if (!serviceKnownAlive()) return false;
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!keysUsableLocked() || cache_.empty()) return false;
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
  if (!page_.load(std::memory_order_relaxed) || generation == 0 || generation == protocol::kPageDead) return;
  // The tree generation the request went out under: read by this thread's call, else now,
  // while the generation still shows nothing changed since (read first: the service moves
  // the generation before the tree word, so this one is from no later).
  uint64_t tree = 0;
  if (tSentUnder.client == this && tSentUnder.generation == generation) {
    tree = tSentUnder.tree;
  } else {
    tree = treeLocked();
    if (generationLocked() != generation) return;
  }
  // The answer belongs to this tree generation only if the tree did not change while it
  // was made; values written meanwhile leave it.
  if (treeLocked() != tree || generationLocked() == protocol::kPageDead) return;
  if (keyGeneration_ != tree) forgetKeysLocked(tree);
  if (cache_.size() >= kMaxCached) cache_.clear();
  if (foldedBase) cache_[*foldedBase] = base;
  cache_[folded] = key;
}

bool RegistryClient::lookupValue(int64_t key, const std::string& foldedName, int32_t* code, uint32_t* type,
                                 uint8_t* data, uint32_t capacity, uint32_t* size) {
  if (!serviceKnownAlive()) return false;
  char small[128];
  std::string large;
  std::string_view probe;
  if (sizeof key + foldedName.size() <= sizeof small) {
    std::memcpy(small, &key, sizeof key);
    std::memcpy(small + sizeof key, foldedName.data(), foldedName.size());
    probe = std::string_view(small, sizeof key + foldedName.size());
  } else {
    large.assign(reinterpret_cast<const char*>(&key), sizeof key);
    large.append(foldedName);
    probe = large;
  }
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!valuesUsableLocked()) return false;
  auto found = values_.find(probe);
  if (found == values_.end()) return false;
  const CachedValue& value = found->second;
  *code = value.code;
  *type = value.type;
  *size = static_cast<uint32_t>(value.data.size());
  if (data && capacity >= value.data.size() && !value.data.empty())
    std::memcpy(data, value.data.data(), value.data.size());
  return true;
}

void RegistryClient::rememberValue(uint64_t generation, int64_t key, const std::string& foldedName, int32_t code,
                                   uint32_t type, const std::vector<uint8_t>& data) {
  if ((code != kErrorSuccess && code != kErrorFileNotFound) || data.size() > kMaxCachedValue) return;
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!page_.load(std::memory_order_relaxed) || generation == 0 || generation == protocol::kPageDead ||
      generationLocked() != generation)
    return;
  if (valueGeneration_ != generation) forgetValuesLocked(generation);
  if (values_.size() >= kMaxCached || valueBytes_ + data.size() > kMaxCachedValueBytes) {
    values_.clear();
    valueBytes_ = 0;
  }
  CachedValue& slot = values_[std::string(reinterpret_cast<const char*>(&key), sizeof key).append(foldedName)];
  valueBytes_ += data.size() - slot.data.size();
  slot.code = code;
  slot.type = type;
  slot.data = data;
}

bool RegistryClient::keyStamp(KeyStamp* stamp) {
  std::lock_guard<std::mutex> lock(cacheLock_);
  if (!page_.load(std::memory_order_relaxed) || generationLocked() == protocol::kPageDead) return false;
  stamp->epoch = keyEpoch_.load();
  stamp->tree = treeLocked();
  return true;
}

// The epoch read on both sides of the words: a page mapped over the one read in between
// moved it before its words could be read.
bool RegistryClient::stampMatches(const KeyStamp& stamp) const {
  if (keyEpoch_.load(std::memory_order_acquire) != stamp.epoch) return false;
  const std::atomic<uint64_t>* page = page_.load(std::memory_order_acquire);
  const std::atomic<uint64_t>* tree = tree_.load(std::memory_order_acquire);
  if (!page || !tree) return false;
  if (page->load(std::memory_order_acquire) == protocol::kPageDead) return false;
  if (tree->load(std::memory_order_acquire) != stamp.tree) return false;
  return keyEpoch_.load(std::memory_order_acquire) == stamp.epoch;
}

bool RegistryClient::aliveRecently() const {
  const bool connected = connected_.load(std::memory_order_relaxed);
  return coarseMs() - aliveAtMs_.load(std::memory_order_relaxed) < (connected ? kWatchedMs : kUnwatchedMs);
}

bool RegistryClient::keyStampHolds(const KeyStamp& stamp, bool look) {
  if (!stampMatches(stamp)) return false;
  if (aliveRecently()) return true;
  return look && serviceKnownAlive() && stampMatches(stamp);
}

}  // namespace objstore::platform::posix
