// The service's one poll loop: accepts connections (at most 32 per uid and 1024 in all,
// fewer where the process may hold fewer descriptors; the excess is closed at once), reads
// and answers each a bounded amount per round, and cuts off a connection that sends a frame
// that does not decode or is too large, a request before Hello, stays mid-frame for more
// than 5 s, or leaves more than 16 MiB of answers unread. Nobody else waits for such a
// connection.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Connection.h"
#include "GenerationPage.h"
#include "Requests.h"

namespace objstore::objstored {

struct ServerLimits {
  size_t connectionsPerUid = 32;
  size_t connections = 1024;
  std::chrono::milliseconds stall{5000};
  size_t unsentAnswers = 16u << 20;
};

class Server {
 public:
  Server(platform::posix::RegistryStore& store, GenerationPage& page, const LockFiles& locks, int listenFd,
         const ServerLimits& limits = ServerLimits())
      : store_(store), page_(page), requests_(store, locks), listen_(listenFd), limits_(limits) {}
  // Serves until stopFd (a signalfd of SIGTERM and SIGINT) is readable; 0 then.
  int run(int stopFd);

 private:
  // Takes what is waiting; false when out of descriptors (the listener then rests a while
  // rather than waking the loop at once again).
  bool acceptConnections();
  // One round of a connection; false when it is to be closed.
  bool serve(Connection& c, bool readable, bool writable, Clock::time_point now, bool* more);
  bool answer(Connection& c, const std::string& payload);
  void close(size_t index);

  platform::posix::RegistryStore& store_;
  GenerationPage& page_;
  Requests requests_;
  int listen_;
  ServerLimits limits_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unordered_map<uint32_t, size_t> perUid_;
  Clock::time_point listenerRestsUntil_{};
};

}  // namespace objstore::objstored
