// A process's connection to the registry service, and its memory of key lookups. The
// registry calls of this backend (without OBJSTORE_REGISTRY) and the store's tool talk to
// the service through it; nothing outside src/platform/posix/ includes it.
//
// One connection per socket path and process, opened at the first request, opened again in
// a child after a fork and after the connection broke. Every request waits at most 10 s.
// The service's generation page is mapped read-only: key lookups are remembered for as long
// as it reads the same generation, so that an open of a key seen before costs no round trip.
#pragma once

#include <atomic>
#include <cstdint>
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
  // listens, 1460 when no answer came within 10 s, 5 when the peer is not a service we
  // trust, 1016 when it answered what does not decode. generation, when given, is the
  // generation read just before the request went out (0: none known).
  int32_t call(const protocol::Request& request, protocol::Response* response, uint64_t* generation = nullptr);

  // A remembered key: id 0 means the path named no key.
  struct CachedKey {
    int64_t id = 0;
    bool writable = false;
  };
  // Both lookups under one reading of the generation; base is skipped when basePath is
  // null. False unless every one asked for is remembered for the generation read now.
  bool lookup(const std::string* foldedBase, CachedKey* base, const std::string& folded, CachedKey* key);
  // Keeps what an answer read under generation said, unless the generation has moved since.
  void remember(uint64_t generation, const std::string* foldedBase, CachedKey base, const std::string& folded,
                CachedKey key);

 private:
  int32_t connectLocked(int64_t deadlineMs);
  void disconnectLocked();
  int32_t exchangeLocked(const std::string& frame, protocol::Op op, protocol::Response* response, int64_t deadlineMs,
                         bool* nothingSent, int* pageFd);
  uint64_t generationLocked() const;

  const std::string socketPath_;

  std::mutex connectionLock_;  // one request at a time on the connection
  int fd_ = -1;
  int pid_ = 0;  // the process that made the connection
  std::vector<uint8_t> buffer_;

  mutable std::mutex cacheLock_;  // the page pointer, the cache
  const std::atomic<uint64_t>* page_ = nullptr;
  void* pageMapping_ = nullptr;
  size_t pageSize_ = 0;
  uint64_t cacheGeneration_ = 0;
  std::unordered_map<std::string, CachedKey> cache_;
};

// A path folded to lower case in ASCII, as the store compares names.
std::string foldRegistryPath(std::string_view path);

}  // namespace objstore::platform::posix
