// The private store's calls as the module reaches them in the library of its own beside it
// (<module>-store.so), which alone links SQLite: a host that never names a private store
// never maps it. One table of functions, the same build on both sides (the store objects
// and their strings cross the boundary as they are); the module's copy of RegistryStore's
// members forwards to it (StoreLoader.cpp), the library hands it out (StoreEntry.cpp).
// Programs other than the module link the store itself and see none of this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/registry/RegistryStore.h"

namespace objstore::platform::posix {

struct StoreInterface {
  static constexpr uint32_t kVersion = 2;
  uint32_t version;
  std::shared_ptr<RegistryStore> (*current)(int32_t* error, std::string* reason);
  int32_t (*openKey)(RegistryStore& store, int64_t baseId, const std::string& basePath, const char* relative,
                     bool create, int64_t* id, std::string* fullPath, bool* created, const StoreCaller& caller,
                     bool* writable);
  int32_t (*deleteKey)(RegistryStore& store, int64_t baseId, const std::string& basePath, const char* relative,
                       uint32_t uid);
  int32_t (*queryValue)(RegistryStore& store, int64_t key, const char* name, uint32_t* type,
                        std::vector<uint8_t>* data);
  int32_t (*setValue)(RegistryStore& store, int64_t key, const char* name, uint32_t type, const uint8_t* data,
                      uint32_t size, uint32_t uid);
  int32_t (*deleteValue)(RegistryStore& store, int64_t key, const char* name, uint32_t uid);
  int32_t (*enumKey)(RegistryStore& store, int64_t key, uint32_t index, std::string* name);
  int32_t (*enumValue)(RegistryStore& store, int64_t key, uint32_t index, std::string* name);
  int32_t (*applyBatch)(RegistryStore& store, const std::vector<protocol::BatchOperation>& ops, uint32_t uid,
                        uint32_t* failedIndex);
  bool (*changeStamp)(RegistryStore& store, RegistryStore::ChangeStamp* stamp);
  bool (*changeStampHolds)(const RegistryStore& store, const RegistryStore::ChangeStamp& stamp);
  int32_t (*keyInfo)(RegistryStore& store, int64_t id, std::string* path, KeySecurity* security);
  // Lets go of the store current() keeps; true when no store of the library is left alive,
  // so that the library may be unloaded.
  bool (*release)();
};

}  // namespace objstore::platform::posix

// The one symbol the store's library exports.
extern "C" const objstore::platform::posix::StoreInterface* objstore_store_interface();
