// One client connection: its uid (SO_PEERCRED at accept), the frame it is sending, and the
// answers it has not yet read. Non-blocking. It reads at most a small share past the frame
// in hand (none past a large one): what a client sends further ahead waits in its socket,
// and a connection whose frames are all answered holds nothing of its peer's, so that it
// may be closed for room (the peer then sends again on a new one).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace objstore::objstored {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  // A frame up to this size is read without asking for room; a larger one needs room
  // granted (grant()) for the rest.
  static constexpr size_t kFreeFrame = 4096;
  static constexpr size_t kHeaderBytes = 4;

  Connection(int fd, uint32_t uid, Clock::time_point now);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd() const { return fd_; }
  uint32_t uid() const { return uid_; }
  bool helloDone() const { return helloDone_; }
  void setHelloDone() { helloDone_ = true; }
  Clock::time_point lastUsed() const { return lastUsed_; }

  // Reads the frame in hand, up to a round's share; false when the peer is gone or
  // announces a frame larger than the protocol allows.
  bool receive(Clock::time_point now);
  // A whole frame is in hand.
  bool complete() const;
  // The operation byte of the whole frame in hand.
  uint8_t op() const { return static_cast<uint8_t>(in_[kHeaderBytes]); }
  // Bytes of room the frame in hand needs beyond what it has been granted (0: none).
  size_t roomWanted() const;
  void grant(size_t bytes) { granted_ += bytes; }
  size_t granted() const { return granted_; }
  // Hands over the payload of the whole frame in hand and forgets the frame; answers the
  // room it was granted, given back.
  size_t takePayload(std::string* payload, Clock::time_point now);
  // Nothing of the peer's is in hand and nothing of ours is unsent.
  bool idle() const { return in_.empty() && unsent() == 0; }
  bool holdsInput() const { return !in_.empty(); }

  // True while a frame has been begun and not finished since before deadline.
  bool stalledSince(Clock::time_point deadline) const { return midFrame() && frameStart_ < deadline; }
  bool midFrame() const { return !in_.empty() && !complete(); }
  // The frame's time starts again (while the service itself held it back).
  void restartClock(Clock::time_point now) { frameStart_ = now; }

  // Queues an encoded frame; withFd: the generation page's descriptor goes with its first byte.
  void queue(const std::string& frame, bool withFd);
  size_t unsent() const { return out_.size() - sent_; }
  // Everything answered has gone to the socket, and the socket holds no more of it unread
  // than lets it count as writable: a client that does not read is not answered further
  // (and poll's POLLOUT says when it has read).
  bool mayAnswer() const;
  // Sends what it can; false when the peer is gone.
  bool send(int pageFd);

  // The server's bookkeeping: the events it waits for on this connection, and those the
  // last wait reported.
  uint32_t events = 0;
  uint32_t revents = 0;

 private:
  int fd_;
  uint32_t uid_;
  int sendBuffer_ = 0;
  bool helloDone_ = false;
  std::string in_;  // the frame in hand (its header, what has come of its payload), and what follows it
  size_t granted_ = 0;
  Clock::time_point frameStart_{};
  Clock::time_point lastUsed_;
  std::string out_;
  size_t sent_ = 0;
  std::deque<size_t> fdAt_;  // offsets in out_ at which the page's descriptor is sent
};

}  // namespace objstore::objstored
