// One client connection: its uid (SO_PEERCRED at accept), what it sent that is not yet
// handled, and the answers it has not yet read. Non-blocking; each round reads and sends a
// bounded amount, so no connection holds up the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace objstore::objstored {

using Clock = std::chrono::steady_clock;

class Connection {
 public:
  Connection(int fd, uint32_t uid) : fd_(fd), uid_(uid) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  int fd() const { return fd_; }
  uint32_t uid() const { return uid_; }
  bool helloDone() const { return helloDone_; }
  void setHelloDone() { helloDone_ = true; }

  // Reads what the socket holds, up to a round's share; false when the peer is gone.
  bool receive(Clock::time_point now);
  // The next whole frame's payload, taken from what was received; false when none is
  // complete yet, or (*bad set) when the header announces more than the protocol allows.
  bool nextPayload(std::string* payload, bool* bad, Clock::time_point now);
  // True while a frame has been begun and not finished since before deadline.
  bool stalledSince(Clock::time_point deadline) const { return midFrame_ && frameStart_ < deadline; }
  bool midFrame() const { return midFrame_; }

  // Queues an encoded frame; withFd: the generation page's descriptor goes with its first byte.
  void queue(const std::string& frame, bool withFd);
  size_t unsent() const { return out_.size() - sent_; }
  // Sends what it can; false when the peer is gone.
  bool send(int pageFd);

 private:
  void noteFrameState(Clock::time_point now);

  int fd_;
  uint32_t uid_;
  bool helloDone_ = false;
  std::string in_;
  size_t consumed_ = 0;
  bool midFrame_ = false;
  Clock::time_point frameStart_{};
  std::string out_;
  size_t sent_ = 0;
  std::deque<size_t> fdAt_;  // offsets in out_ at which the page's descriptor is sent
};

}  // namespace objstore::objstored
