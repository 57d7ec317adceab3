// objstored's command line.
#pragma once

#include <string>
#include <vector>

namespace objstore::objstored {

struct ServiceArguments {
  std::string socket;
  std::string store;
  std::string locks;
  std::string checkStore;  // --check-store PATH: check and exit
  bool help = false;
  bool version = false;
  std::string error;  // set when the command line is not one objstored takes
};

// Defaults: the socket from OBJSTORE_REGISTRY_SOCKET or /run/objstore/registry.sock, the
// machine's store, the lock directory from OBJSTORE_SHM_DIR or <all-users>/locks.
ServiceArguments parseServiceArguments(const std::vector<std::string>& args);

extern const char kServiceUsage[];

}  // namespace objstore::objstored
