// Every request of the protocol, executed against the service's store as the caller's uid:
// reads are open to all; changes need the caller to may write the key (root, its owner, or
// everyone when the key says so), checked on every request; the per-uid limits are the
// store's (setLimits).
#pragma once

#include <cstdint>

#include "LockFiles.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::objstored {

class Requests {
 public:
  Requests(platform::posix::RegistryStore& store, const LockFiles& locks) : store_(store), locks_(locks) {}
  // The answer to one request after Hello (Hello itself is the connection's).
  platform::posix::protocol::Response handle(const platform::posix::protocol::Request& request, uint32_t uid);
  // Whether a change the request made may have touched the key tree (a key made or
  // deleted, or who may write it): all but writes and deletions of values, alone or in a
  // batch of nothing else.
  static bool mayChangeKeys(const platform::posix::protocol::Request& request);

 private:
  // The base key's stored path: a client's word for it is not taken.
  int32_t basePath(int64_t baseId, std::string* path);

  platform::posix::RegistryStore& store_;
  const LockFiles& locks_;
};

}  // namespace objstore::objstored
