// The service's one event loop (level-triggered epoll). Work is scheduled fairly across
// uids: each round every uid with a request waiting gets a bounded turn (a few
// milliseconds, at most one request per connection), root's and the service user's first,
// the others in rotating order; so the many connections of one user weigh what one user
// does. Memory is capped per connection, per uid and in all: a connection is read a frame
// at a time (larger frames only with room granted from the uid's and the global share) and
// is not answered while its client leaves answers unread beyond what its socket holds, nor
// asked a value while its uid's or everyone's unread answers exceed a cap. The number of
// connections guards memory, not capacity: past it, an idle connection (nothing of its
// peer's in hand, nothing unsent) of the uid holding the most is closed, least recently
// used first, with an unsolicited kAnswerReconnect; when none is idle, the newcomer gets
// kAnswerBusy. A connection that sends a frame that does not decode or is too large, a
// request before Hello, or stays mid-frame for more than 5 s is cut off. When nothing
// waits, the store does its deferred work in small slices, and after a second of quiet
// writes its log's commits into the store file.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Connection.h"
#include "GenerationPage.h"
#include "Requests.h"
#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::objstored {

struct ServerLimits {
  size_t connections = 4096;
  std::chrono::milliseconds stall{5000};
  std::chrono::microseconds turn{2000};
  // Unsent answers beyond which a uid's (or, for a uid holding some, everyone's) values are
  // not answered until the clients read. A connection itself is answered only once all it
  // was answered has gone to its socket and the socket counts as writable.
  size_t unsentPerUid = 8u << 20;
  size_t unsentTotal = 32u << 20;
  // Room for frames larger than Connection::kFreeFrame: one maximal frame per uid.
  size_t roomPerUid = platform::posix::protocol::kHeaderSize + platform::posix::protocol::kMaxPayload;
  size_t roomTotal = 4 * roomPerUid;
  // Connections of one uid read into at once (each holds at most one frame).
  size_t readingPerUid = 256;
};

class Server {
 public:
  Server(platform::posix::RegistryStore& store, GenerationPage& page, const LockFiles& locks, int listenFd,
         const ServerLimits& limits = ServerLimits());
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();
  // Serves until stopFd (a signalfd of SIGTERM and SIGINT) is readable; 0 then.
  int run(int stopFd);

 private:
  struct UidState {
    size_t connections = 0;
    size_t unsent = 0;
    size_t reading = 0;  // connections holding input
    size_t room = 0;
  };

  // Takes what is waiting; false when out of descriptors (the listener then rests a while
  // rather than waking the loop at once again).
  bool acceptConnections(Clock::time_point now);
  // The idle connection to close for room, or -1.
  long evictionCandidate() const;
  // Counts each uid's unsent answers, input and room anew.
  void tally();
  bool mayServe(const Connection& c) const;
  bool wantsInput(const Connection& c) const;
  void grantRoom(Clock::time_point now);
  // Every uid's turn of this round; true when a uid's time ran out with requests left.
  bool serveTurns(Clock::time_point now, std::vector<bool>& drop);
  bool answer(Connection& c, const std::string& payload);
  void close(size_t index);
  void closeMarked(std::vector<bool>& drop);
  // A slice of the store's deferred work; false when it has none left.
  bool idleSlice();

  platform::posix::RegistryStore& store_;
  GenerationPage& page_;
  Requests requests_;
  int listen_;
  int epoll_ = -1;
  ServerLimits limits_;
  uint32_t serviceUid_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unordered_map<uint32_t, UidState> uids_;
  size_t totalUnsent_ = 0;
  size_t totalRoom_ = 0;
  // A checkpoint of the store's log costs a flush of the store file: only after this long
  // without a request.
  static constexpr std::chrono::milliseconds kQuietBeforeCheckpoint{1000};
  uint32_t lastFirstOther_ = 0;  // the other uid that went first last round
  Clock::time_point busyAt_{};     // when something last came in
  bool storeHasWork_ = true;
  Clock::time_point listenerRestsUntil_{};
};

}  // namespace objstore::objstored
