// A process's connection to the registry service, and its memory of key lookups and value
// reads. The registry calls of this backend (without OBJSTORE_REGISTRY) and the store's
// tool talk to the service through it; nothing outside src/platform/posix/ includes it.
//
// One connection per socket path and process, opened at the first request and opened again
// when it broke, when the service closed it as idle (the request goes out again on the new
// one: the service had not read it) and in a child after a fork. Every request waits at most
// 10 s; a service that refuses new connections for now is asked again for up to 2 s, then
// the call answers busy (170).
//
// The service's generation page is mapped read-only: key lookups are remembered for as long
// as its tree generation reads the same, and value reads for as long as its generation does,
// so that an open of a key seen before and a read of a value seen before cost no round trip,
// and another user's value writes cost a round trip only to whoever reads those values. A
// page without the tree generation's marker (a service of an earlier build) validates both
// by the generation. A remembered answer is given
// only while the service that wrote the page is known to run: the page is not marked dead,
// and the connection showed no hang-up at a look within the coarse clock's last tick (a few
// milliseconds: far less than a service takes to start again), or, while the service had
// closed it as idle, its notice is less than a second old; then a new connection is made,
// and what is remembered holds if the service hands over the same page.
//
// Fork-safe: the locks held only briefly are taken around fork(); the connection's lock,
// held across a request, is made anew in the child, which opens a connection of its own.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::platform::posix {

class RegistryClient {
 public:
  // The client of the service that registrySocketPath() names now; one per path is kept,
  // and a changed variable gives the client of the newly named socket.
  static std::shared_ptr<RegistryClient> current();

  explicit RegistryClient(std::string socketPath);
  RegistryClient(const RegistryClient&) = delete;
  RegistryClient& operator=(const RegistryClient&) = delete;
  ~RegistryClient();

  const std::string& socketPath() const { return socketPath_; }

  // Sends request and reads its answer: the service's code, or 1062 when no service
  // listens, 170 when it refused the connection for longer than the call waits, 1460 when
  // no answer came within 10 s, 5 when the peer is not a service we trust, 1016 when it
  // answered what does not decode or went away after a change was sent and before it
  // answered (the change may or may not have been made; it is never sent twice).
  // generation, when given, is the generation read just before the request went out (0:
  // none known); the tree generation read with it is kept for this thread's remember().
  int32_t call(const protocol::Request& request, protocol::Response* response, uint64_t* generation = nullptr);

  // A remembered key: id 0 means the path named no key.
  struct CachedKey {
    int64_t id = 0;
    bool writable = false;
  };
  // Both lookups under one reading of the generation; base is skipped when basePath is
  // null. False unless every one asked for is remembered for the generation read now.
  bool lookup(const std::string* foldedBase, CachedKey* base, const std::string& folded, CachedKey* key);
  // Keeps what an answer read under generation said, unless the key tree has changed since:
  // generation is what this thread's call() gave for the request, or one that still stands.
  void remember(uint64_t generation, const std::string* foldedBase, CachedKey base, const std::string& folded,
                CachedKey key);

  // A remembered value read: its code (0, or 2 for a value that does not exist), type and
  // size; its data copied to data when capacity holds it.
  bool lookupValue(int64_t key, const std::string& foldedName, int32_t* code, uint32_t* type, uint8_t* data,
                   uint32_t capacity, uint32_t* size);
  void rememberValue(uint64_t generation, int64_t key, const std::string& foldedName, int32_t code, uint32_t type,
                     const std::vector<uint8_t>& data);

  // What a caller that keeps a key's answer of its own (the logging gate's check of the
  // module's Local key) holds it by: the page as it is now and its tree generation. False
  // while no page is held, or it is marked dead.
  struct KeyStamp {
    uint64_t epoch = 0;
    uint64_t tree = 0;
  };
  bool keyStamp(KeyStamp* stamp);
  // Whether an answer given under stamp still stands: the same page, not marked dead, the
  // same tree generation, and the service seen alive as recently as a remembered lookup
  // needs. Takes no lock, makes no allocation and no system call; look: when the last sign
  // of life is too old, look at the connection as a remembered lookup does.
  bool keyStampHolds(const KeyStamp& stamp, bool look);

 private:
  enum class Outcome { Answered, Notice, HungUp, TimedOut, Broken };
  struct CachedValue {
    int32_t code = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  // Values are found by the key's id and the folded name in one text, looked up as a view:
  // a read makes no allocation.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };

  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();

  int32_t connectLocked(int64_t deadlineMs, bool* refused);
  void disconnectLocked();
  void forgetServiceLocked();
  bool usableLocked(uint64_t* generation);
  bool serviceKnownAlive();
  Outcome idleStateLocked();
  Outcome sendLocked(const std::string& frame, int64_t deadlineMs, bool* sentAny);
  Outcome receiveLocked(protocol::Op op, protocol::Response* response, int64_t deadlineMs, bool* gotAny,
                        int* pageFd);
  uint64_t generationLocked() const;
  uint64_t treeLocked() const;
  bool keysUsableLocked() const;
  bool valuesUsableLocked() const;
  void forgetKeysLocked(uint64_t tree);
  void forgetValuesLocked(uint64_t generation);

  const std::string socketPath_;
  RegistryClient* prev_ = nullptr;  // the list of clients the fork handlers walk
  RegistryClient* next_ = nullptr;

  std::mutex connectionLock_;  // one request at a time on the connection
  int fd_ = -1;
  pid_t pid_ = 0;  // the process that made the connection
  std::vector<uint8_t> buffer_;
  int64_t noListenerUntilMs_ = 0;  // a whole wait found nobody listening: try once until then

  // When the service last showed it runs: an answer, a notice, a clean look at the connection.
  std::atomic<int64_t> aliveAtMs_{0};
  std::atomic<bool> connected_{false};

  bool stampMatches(const KeyStamp& stamp) const;
  bool aliveRecently() const;

  mutable std::mutex cacheLock_;  // the page, the cache
  // Read without the lock by keyStampHolds(): changed only under it, and the mapping stays
  // at its address for the client's life (a new service's page is mapped over it), so a
  // reader never touches memory that is gone.
  std::atomic<const std::atomic<uint64_t>*> page_{nullptr};
  // The word key lookups hold by: the tree generation, or the generation on an earlier page.
  std::atomic<const std::atomic<uint64_t>*> tree_{nullptr};
  // Advanced before the page changes and whenever the key lookups are forgotten.
  std::atomic<uint64_t> keyEpoch_{1};
  void* pageMapping_ = nullptr;
  size_t pageSize_ = 0;
  dev_t pageDevice_ = 0;
  ino_t pageInode_ = 0;
  uint64_t keyGeneration_ = 0;    // what cache_ holds under
  uint64_t valueGeneration_ = 0;  // what values_ holds under
  size_t valueBytes_ = 0;
  std::unordered_map<std::string, CachedKey> cache_;
  std::unordered_map<std::string, CachedValue, TextHash, std::equal_to<>> values_;
};

// A path folded to lower case in ASCII, as the store compares names.
std::string foldRegistryPath(std::string_view path);

}  // namespace objstore::platform::posix
