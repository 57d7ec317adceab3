// POSIX backend: registry calls on the SQLite store. A key handle names its store, its key
// and the access it was opened with; the predefined local-machine handle stands for the
// root of whichever store the environment names at the time of the call.
#include "platform/Registry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/posix/RegistryStore.h"

namespace objstore::platform {

namespace {

constexpr uint32_t kKeyMagic = 0x4f424b59;  // "OBKY"
// Access rights that change something: asking for them on a store that cannot be written
// is refused at the open, as the platform refuses them on a key the caller may not write.
constexpr uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x00010000 /* DELETE */ |
                                  0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
constexpr uint32_t kGenericRights = 0xF0000000u;

RegistryHandle const kLocalMachine = reinterpret_cast<RegistryHandle>(static_cast<uintptr_t>(0x80000002u));

struct KeyObject {
  uint32_t magic = kKeyMagic;
  std::shared_ptr<posix::RegistryStore> store;
  int64_t id = 0;
  std::string path;
  uint32_t access = 0;
};

// The key a handle stands for: store, id, path and access.
struct Resolved {
  posix::RegistryStore* store = nullptr;
  std::shared_ptr<posix::RegistryStore> keepAlive;
  int64_t id = 0;
  const std::string* path = nullptr;
  uint32_t access = 0;
};

const std::string kEmpty;

int32_t resolve(RegistryHandle handle, Resolved* out) {
  if (handle == kLocalMachine) {
    int32_t error = kErrorRegistryIoFailed;
    out->keepAlive = posix::RegistryStore::current(&error);
    if (!out->keepAlive) return error;
    out->store = out->keepAlive.get();
    out->id = posix::RegistryStore::kRootId;
    out->path = &kEmpty;
    out->access = kKeyAllAccess;
    return kErrorSuccess;
  }
  auto* key = static_cast<KeyObject*>(handle);
  if (key == nullptr || key->magic != kKeyMagic) return kErrorInvalidHandle;
  out->store = key->store.get();
  out->id = key->id;
  out->path = &key->path;
  out->access = key->access;
  return kErrorSuccess;
}

uint32_t effectiveAccess(uint32_t access) {
  if (access & kGenericRights) access |= kKeyAllAccess;  // GENERIC_* asks for everything
  return access & ~kKeyWow64_64Key & ~0x0200u /* KEY_WOW64_32KEY */;
}

int32_t openOrCreate(RegistryHandle parent, const char* path, uint32_t access, bool create, RegistryHandle* key,
                     bool* created) {
  if (key == nullptr) return kErrorInvalidParameter;
  Resolved base;
  int32_t code = resolve(parent, &base);
  if (code != kErrorSuccess) return code;
  access = effectiveAccess(access);
  if (create && !(base.access & kKeyCreateSubKey)) return kErrorAccessDenied;
  if (base.store->readOnly() && (access & kWriteRights)) return kErrorAccessDenied;
  auto object = std::unique_ptr<KeyObject>(new (std::nothrow) KeyObject);
  if (!object) return kErrorNotEnoughMemory;
  code = base.store->openKey(base.id, *base.path, path, create, &object->id, &object->path, created);
  if (code != kErrorSuccess) return code;
  object->store = base.keepAlive ? base.keepAlive : static_cast<KeyObject*>(parent)->store;
  object->access = access;
  *key = object.release();
  return kErrorSuccess;
}

int32_t copyName(const std::string& name, char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return kErrorInvalidParameter;
  if (name.size() + 1 > *size) return kErrorMoreData;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<uint32_t>(name.size());
  return kErrorSuccess;
}

}  // namespace

RegistryHandle localMachineKey() { return kLocalMachine; }

int32_t regOpenKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key) {
  return openOrCreate(parent, path, access, false, key, nullptr);
}

int32_t regCreateKey(RegistryHandle parent, const char* path, uint32_t access, const SecurityAttributes*,
                     RegistryHandle* key, bool* created) {
  // Every key of the store is open to every local user: the file's mode says so.
  return openOrCreate(parent, path, access, true, key, created);
}

int32_t regCloseKey(RegistryHandle key) {
  if (key == kLocalMachine) return kErrorSuccess;
  auto* object = static_cast<KeyObject*>(key);
  if (object == nullptr || object->magic != kKeyMagic) return kErrorInvalidHandle;
  object->magic = 0;
  delete object;
  return kErrorSuccess;
}

int32_t regQueryValue(RegistryHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeyQueryValue)) return kErrorAccessDenied;
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  uint32_t storedType = kRegNone;
  std::vector<uint8_t> bytes;
  code = k.store->queryValue(k.id, name, &storedType, &bytes);
  if (code != kErrorSuccess) return code;
  if (type) *type = storedType;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
  }
  if (size) *size = needed;
  return kErrorSuccess;
}

int32_t regSetValue(RegistryHandle key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeySetValue)) return kErrorAccessDenied;
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  return k.store->setValue(k.id, name, type, data, size);
}

int32_t regDeleteValue(RegistryHandle key, const char* name) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeySetValue)) return kErrorAccessDenied;
  return k.store->deleteValue(k.id, name);
}

int32_t regDeleteKey(RegistryHandle parent, const char* path, uint32_t) {
  // One view only: a native process has no other.
  Resolved k;
  int32_t code = resolve(parent, &k);
  if (code != kErrorSuccess) return code;
  return k.store->deleteKey(k.id, *k.path, path);
}

int32_t regEnumKey(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeyEnumerateSubKeys)) return kErrorAccessDenied;
  std::string found;
  code = k.store->enumKey(k.id, index, &found);
  return code == kErrorSuccess ? copyName(found, name, nameSize) : code;
}

int32_t regEnumValue(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeyQueryValue)) return kErrorAccessDenied;
  std::string found;
  code = k.store->enumValue(k.id, index, &found);
  return code == kErrorSuccess ? copyName(found, name, nameSize) : code;
}

}  // namespace objstore::platform
