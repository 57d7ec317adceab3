// The private store's library (<module>-store.so): the store and SQLite, reached by the
// module through one table when a host names a private store.
#include "platform/posix/registry/StoreInterface.h"

namespace objstore::platform::posix {
namespace {

const StoreInterface kInterface = {
    StoreInterface::kVersion,
    [](int32_t* error, std::string* reason) { return RegistryStore::current(error, reason); },
    [](RegistryStore& s, int64_t baseId, const std::string& basePath, const char* relative, bool create, int64_t* id,
       std::string* fullPath, bool* created, const StoreCaller& caller, bool* writable) {
      return s.openKey(baseId, basePath, relative, create, id, fullPath, created, caller, writable);
    },
    [](RegistryStore& s, int64_t baseId, const std::string& basePath, const char* relative, uint32_t uid) {
      return s.deleteKey(baseId, basePath, relative, uid);
    },
    [](RegistryStore& s, int64_t key, const char* name, uint32_t* type, std::vector<uint8_t>* data) {
      return s.queryValue(key, name, type, data);
    },
    [](RegistryStore& s, int64_t key, const char* name, uint32_t type, const uint8_t* data, uint32_t size,
       uint32_t uid) { return s.setValue(key, name, type, data, size, uid); },
    [](RegistryStore& s, int64_t key, const char* name, uint32_t uid) { return s.deleteValue(key, name, uid); },
    [](RegistryStore& s, int64_t key, uint32_t index, std::string* name) { return s.enumKey(key, index, name); },
    [](RegistryStore& s, int64_t key, uint32_t index, std::string* name) { return s.enumValue(key, index, name); },
    [](RegistryStore& s, const std::vector<protocol::BatchOperation>& ops, uint32_t uid, uint32_t* failedIndex) {
      return s.applyBatch(ops, uid, failedIndex);
    },
    [](RegistryStore& s, RegistryStore::ChangeStamp* stamp) { return s.changeStamp(stamp); },
    [](const RegistryStore& s, const RegistryStore::ChangeStamp& stamp) { return s.changeStampHolds(stamp); },
    [](RegistryStore& s, int64_t id, std::string* path, KeySecurity* security) {
      return s.keyInfo(id, path, security);
    },
    [] { return RegistryStore::releaseCurrent(); },
};

}  // namespace
}  // namespace objstore::platform::posix

extern "C" __attribute__((visibility("default"))) const objstore::platform::posix::StoreInterface*
objstore_store_interface() {
  return &objstore::platform::posix::kInterface;
}
