// The event loop.
#include "Server.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <utility>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"

namespace objstore::objstored {

namespace protocol = objstore::platform::posix::protocol;

namespace {

// Runs the service on one thread: each round of run waits in epoll, reads and sends on the
// connections that are ready, grants room for large frames, serves each uid a bounded turn, drops
// failed or stalled connections, and then accepts new ones. The fairness and memory decisions rest
// on the per-uid counters, which tally recounts and the steps in between keep current. Steps mark
// connections in a drop vector indexed like connections_, and closeMarked removes them afterwards,
// so indices hold while a step runs.
constexpr int kAcceptsPerRound = 64;

}  // namespace

Server::Server(platform::posix::RegistryStore& store, GenerationPage& page, const LockFiles& locks, int listenFd,
               const ServerLimits& limits)
    : store_(store),
      page_(page),
      requests_(store, locks),
      listen_(listenFd),
      limits_(limits),
      serviceUid_(static_cast<uint32_t>(::geteuid())) {}

Server::~Server() {
  if (epoll_ >= 0) ::close(epoll_);
}

// One pass keeps the best idle connection so far. If uid A holds 10 connections and uid B holds 3,
// an idle one of A's wins even when B's has been idle longer; between equal counts the older
// lastUsed decides.
long Server::evictionCandidate() const {
  long best = -1;
  for (size_t i = 0; i < connections_.size(); ++i) {
    const Connection& c = *connections_[i];
    if (!c.idle()) continue;
    if (best < 0) {
      best = static_cast<long>(i);
      continue;
    }
    const Connection& b = *connections_[static_cast<size_t>(best)];
    const size_t held = uids_.at(c.uid()).connections, bestHeld = uids_.at(b.uid()).connections;
    if (held > bestHeld || (held == bestHeld && c.lastUsed() < b.lastUsed())) best = static_cast<long>(i);
  }
  return best;
}

bool Server::acceptConnections(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // EAGAIN, the usual end of the queue, returns true. When descriptors or memory run out, the
    // connection stays queued and level-triggered epoll would report it again at once, hence the
    // false that makes the listener rest.
    if (fd < 0) return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
      ::close(fd);
      continue;
    }
    if (connections_.size() >= limits_.connections) {
      const long victim = evictionCandidate();
      std::string frame;
      if (victim < 0) {
        protocol::encodeUnsolicited(protocol::kAnswerBusy, &frame);
        (void)::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::close(fd);
        continue;
      }
      Connection& c = *connections_[static_cast<size_t>(victim)];
      protocol::encodeUnsolicited(protocol::kAnswerReconnect, &frame);
      // The victim is idle with nothing unsent, so this frame is the first thing in its queue. The
      // result of the send does not matter, as the connection closes either way.
      c.queue(frame, false);
      c.send(page_.readOnlyFd());
      close(static_cast<size_t>(victim));
    }
    const uint32_t uid = static_cast<uint32_t>(peer.uid);
    auto c = std::make_unique<Connection>(fd, uid, now);
    // epoll keeps the address of the Connection object itself, which stays put when the vector
    // grows or its entries are moved.
    epoll_event e{0, {.ptr = c.get()}};
    // The uid's count rises only after epoll has taken the descriptor, so a failure here leaves no
    // count to undo.
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) continue;  // closed with c
    ++uids_[uid].connections;
    connections_.push_back(std::move(c));
  }
  return true;
}

void Server::close(size_t index) {
  const uint32_t uid = connections_[index]->uid();
  UidState& u = uids_[uid];
  // The count may lag behind the connection when a request failed halfway through its turn; the
  // min keeps the subtraction from wrapping below zero.
  u.unsent -= std::min(u.unsent, connections_[index]->unsent());
  totalRoom_ -= connections_[index]->granted();
  u.room -= connections_[index]->granted();
  // The entry goes with the uid's last connection, and u must not be used after this. While a
  // connection lives its entry exists, which the uids_.at calls elsewhere rely on.
  if (--u.connections == 0) uids_.erase(uid);
  // The last connection moves into the gap, so closing is cheap but changes the index of that one.
  connections_[index] = std::move(connections_.back());
  connections_.pop_back();
}

void Server::closeMarked(std::vector<bool>& drop) {
  // From the back, the connection moved into a gap has already been looked at. With five
  // connections and 1 and 4 marked, 4 goes first and then 3 moves to 1; from the front, 4 would
  // move to 1 and the mark at 4 would point past the end.
  for (size_t i = drop.size(); i-- > 0;)
    if (drop[i]) close(i);
  drop.assign(connections_.size(), false);
}

void Server::tally() {
  totalUnsent_ = totalRoom_ = 0;
  // The number of connections is left out of the reset: accepting and closing keep it.
  for (auto& [uid, u] : uids_) u.unsent = u.reading = u.room = 0;
  for (const auto& c : connections_) {
    UidState& u = uids_[c->uid()];
    u.unsent += c->unsent();
    u.reading += c->holdsInput();
    u.room += c->granted();
    totalUnsent_ += c->unsent();
    totalRoom_ += c->granted();
  }
}

bool Server::mayServe(const Connection& c) const {
  if (!c.mayAnswer()) return false;
  // Only a value's answer is large; every other one fits in the socket's own buffer. So
  // only values wait for what the uid's (or everyone's) other connections leave unread.
  if (c.op() != static_cast<uint8_t>(protocol::Op::QueryValue)) return true;
  const UidState& u = uids_.at(c.uid());
  // With the default caps and 33 MiB unread in all, a uid holding 1 MiB of it waits while a uid
  // holding none is served, so slow readers cannot starve the others.
  return u.unsent <= limits_.unsentPerUid && (totalUnsent_ <= limits_.unsentTotal || u.unsent == 0);
}

bool Server::wantsInput(const Connection& c) const {
  if (c.complete()) return false;
  // A frame already begun is not held to the per-uid reading cap, so it can finish; it pauses only
  // while it waits for room.
  if (c.holdsInput()) return c.roomWanted() == 0;
  // A new frame is taken only when it may be answered soon: what the client sends
  // meanwhile waits in its socket, and the connection stays idle.
  return c.unsent() == 0 && uids_.at(c.uid()).reading < limits_.readingPerUid;
}

void Server::grantRoom(Clock::time_point now) {
  for (const auto& c : connections_) {
    const size_t wanted = c->roomWanted();
    if (wanted == 0) continue;
    UidState& u = uids_[c->uid()];
    // Room is granted whole or not at all, in the order of connections_. By default a uid can hold
    // one maximal frame's worth and the total is four times that, so a fifth uid wanting a maximal
    // frame waits until room is released.
    if (u.room + wanted <= limits_.roomPerUid && totalRoom_ + wanted <= limits_.roomTotal) {
      c->grant(wanted);
      u.room += wanted;
      totalRoom_ += wanted;
    }
    // Held back by the service, not by its peer: the frame's time starts when it may go on.
    c->restartClock(now);
  }
}

// False means the connection is to be dropped: the payload did not decode, or a request came
// before a successful Hello. A request that merely fails still gets its answer and returns true.
bool Server::answer(Connection& c, const std::string& payload) {
  protocol::Request request;
  if (!protocol::decodeRequest(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &request))
    return false;
  std::string frame;
  if (request.op == protocol::Op::Hello) {
    protocol::Response hello;
    hello.version = protocol::kVersion;
    // A client of another version is told this one and an error code, but Hello does not count as
    // done, so any other request it sends next gets it dropped.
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
  const uint32_t caller = c.uid() == serviceUid_ ? 0 : c.uid();
  const protocol::Response response = requests_.handle(request, caller);
  // The store's count decides, not the answer's code. The page is advanced before the answer is
  // queued, so a client that has its answer already finds the new generation.
  if (store_.changeCount() != before) {
    page_.advance(Requests::mayChangeKeys(request));
    storeHasWork_ = true;
  }
  if (!protocol::encodeResponse(request.op, response, &frame)) {
    // An answer larger than a frame may be (cannot happen with the store's limits).
    protocol::Response tooLarge;
    tooLarge.code = platform::kErrorInsufficientBuffer;
    protocol::encodeResponse(request.op, tooLarge, &frame);
  }
  c.queue(frame, false);
  return true;
}

bool Server::serveTurns(Clock::time_point now, std::vector<bool>& drop) {
  // Each uid's connections with a whole frame in hand, the longest waiting first.
  std::map<uint32_t, std::vector<size_t>> ready;
  for (size_t i = 0; i < connections_.size(); ++i)
    if (connections_[i]->complete() && !drop[i]) ready[connections_[i]->uid()].push_back(i);
  if (ready.empty()) return false;
  std::vector<uint32_t> order;
  // When the service runs as root both entries are 0, and the find keeps that uid from getting two
  // turns.
  for (uint32_t first : {0u, serviceUid_})
    if (ready.count(first) && std::find(order.begin(), order.end(), first) == order.end()) order.push_back(first);
  // The others from the one after last round's first, wrapping round.
  auto from = ready.upper_bound(lastFirstOther_);
  // With uids 100, 200 and 300 ready and 100 first last time, the order is 200, 300, 100. The walk
  // covers the whole map once and skips the uids placed above.
  for (size_t n = 0; n < ready.size(); ++n, ++from) {
    if (from == ready.end()) from = ready.begin();
    if (std::find(order.begin(), order.end(), from->first) == order.end()) order.push_back(from->first);
  }
  for (uint32_t uid : order)
    if (uid != 0 && uid != serviceUid_) {
      lastFirstOther_ = uid;
      break;
    }
  bool left = false;
  std::string payload;
  for (uint32_t uid : order) {
    std::vector<size_t>& mine = ready[uid];
    std::sort(mine.begin(), mine.end(),
              [&](size_t a, size_t b) { return connections_[a]->lastUsed() < connections_[b]->lastUsed(); });
    const Clock::time_point start = Clock::now();
    UidState& u = uids_[uid];
    for (size_t n = 0; n < mine.size(); ++n) {
      // The time is not checked before the first connection, so a slow request cannot cost a uid
      // its whole turn.
      if (n > 0 && Clock::now() - start >= limits_.turn) {
        left = true;
        break;
      }
      Connection& c = *connections_[mine[n]];
      // A connection passed over here does not set left, which would make the loop spin; it comes
      // up again once epoll reports that clients have read.
      if (!mayServe(c)) continue;
      // The frame's room is free as soon as its payload is taken out, so both counters drop before
      // the request runs.
      const size_t room = c.takePayload(&payload, now);
      u.room -= room;
      totalRoom_ -= room;
      const size_t before = c.unsent();
      // A failure only marks the connection: closing it now would shift the indices still held in
      // ready.
      if (!answer(c, payload) || !c.send(page_.readOnlyFd())) {
        drop[mine[n]] = true;
        continue;
      }
      // Sending may also have taken what was queued before: unsigned arithmetic comes right.
      u.unsent = u.unsent - before + c.unsent();
      totalUnsent_ = totalUnsent_ - before + c.unsent();
    }
  }
  return left;
}

bool Server::idleSlice() {
  bool more = false;
  const int32_t code = store_.idleWork(&more);
  if (code == platform::kErrorSuccess) return more;
  std::cerr << "objstored: the store's deferred work failed (code " << code << "); left for the next change\n";
  return false;
}

int Server::run(int stopFd) {
  // Level-triggered epoll: a round costs the connections that have something to do, not
  // every connection the service holds.
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return 1;
  // The pointer in each event tells its source: null is the stop descriptor, this is the listener,
  // and anything else is a Connection.
  epoll_event stop{EPOLLIN, {.ptr = nullptr}};
  epoll_event listener{EPOLLIN, {.ptr = this}};
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopFd, &stop) != 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &listener) != 0)
    return 1;
  bool listening = true;
  std::vector<epoll_event> events(256);
  std::vector<bool> drop;
  bool more = false;
  for (;;) {
    tally();
    if (listening != (Clock::now() >= listenerRestsUntil_)) {
      listening = !listening;
      listener.events = listening ? uint32_t{EPOLLIN} : 0u;
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &listener);
    }
    bool midFrame = false;
    for (const auto& c : connections_) {
      uint32_t wanted = wantsInput(*c) ? uint32_t{EPOLLIN} : 0u;
      // Unsent answers, or a frame waiting for its client to read what it was sent.
      if (c->unsent() > 0 || (c->complete() && !c->mayAnswer())) wanted |= EPOLLOUT;
      // The mask last given to epoll is remembered, so a connection whose wishes have not changed
      // costs no system call.
      if (wanted != c->events) {
        epoll_event e{wanted, {.ptr = c.get()}};
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd(), &e);
        c->events = wanted;
      }
      midFrame = midFrame || c->midFrame();
    }
    // No wait while requests or store work are left over; 250 ms while a frame is incomplete or
    // the listener rests, as neither a stall nor the end of a rest raises an event; otherwise
    // until something happens.
    int timeout = more || storeHasWork_ ? 0 : (midFrame || !listening) ? 250 : -1;
    // The log's commits go into the store file once the service has been quiet a while.
    const bool checkpointWaits = timeout != 0 && store_.checkpointDue();
    if (checkpointWaits) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(busyAt_ + kQuietBeforeCheckpoint -
                                                                              Clock::now()).count();
      // The cast drops fractions of a millisecond, so one is added: with 400.6 ms left the wait is
      // 401, where 400 would wake the loop just too early.
      const int wait = left > 0 ? static_cast<int>(left) + 1 : 0;
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready > 0) busyAt_ = Clock::now();
    if (ready == 0 && checkpointWaits && Clock::now() >= busyAt_ + kQuietBeforeCheckpoint) {
      const int32_t code = store_.checkpoint();
      if (code != platform::kErrorSuccess) {
        std::cerr << "objstored: writing the log into the store failed (code " << code << "); left for later\n";
        // Counting the failure as activity puts the next try off by the quiet period instead of
        // repeating it at once.
        busyAt_ = Clock::now();
      }
    }
    bool accepting = false;
    for (int i = 0; i < ready; ++i) {
      // Stopping takes effect at once: events not yet looked at and answers still queued are left.
      if (events[i].data.ptr == nullptr) return 0;
      if (events[i].data.ptr == this) accepting = true;
      else static_cast<Connection*>(events[i].data.ptr)->revents = events[i].events;
    }
    // A full array may mean that more descriptors were ready than fitted, so it doubles, from 256
    // to 512 the first time.
    if (ready == static_cast<int>(events.size())) events.resize(events.size() * 2);
    const Clock::time_point now = Clock::now();
    drop.assign(connections_.size(), false);
    for (size_t i = 0; i < connections_.size(); ++i) {
      Connection& c = *connections_[i];
      const uint32_t revents = std::exchange(c.revents, 0);
      if (revents == 0) continue;
      // Sending comes before receiving. Input is read only if it was asked for; on a connection
      // not being read, a hang-up or error ends it here, since no read would find it out.
      bool ok = !(revents & EPOLLOUT) || c.send(page_.readOnlyFd());
      if (ok && (c.events & EPOLLIN) && (revents & (EPOLLIN | EPOLLHUP | EPOLLERR))) ok = c.receive(now);
      else if (ok && !(c.events & EPOLLIN)) ok = !(revents & (EPOLLHUP | EPOLLERR));  // gone while not read
      drop[i] = !ok;
    }
    closeMarked(drop);
    // The counters are taken again after reading and closing, because granting room and serving
    // both decide by them.
    tally();
    grantRoom(now);
    more = serveTurns(now, drop);
    const Clock::time_point stallDeadline = now - limits_.stall;
    for (size_t i = 0; i < connections_.size(); ++i)
      if (connections_[i]->stalledSince(stallDeadline)) drop[i] = true;
    closeMarked(drop);
    // Accepting comes last: it may evict and append connections, which would upset the indices in
    // drop. After a shortage the listener is left out of epoll for 200 ms.
    if (accepting && !acceptConnections(now)) listenerRestsUntil_ = now + std::chrono::milliseconds(200);
    // Deferred work of the store only when nothing else came in this time.
    if (storeHasWork_ && !more && ready == 0) storeHasWork_ = idleSlice();
  }
}

}  // namespace objstore::objstored
