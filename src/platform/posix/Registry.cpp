// POSIX backend: the registry calls, on the machine's registry service or, when
// OBJSTORE_REGISTRY names a file, on that store in this process. A key handle names its
// store or service, its key (id and full path), the access it was opened with and whether
// the caller may change it; the predefined local-machine handle stands for the root of
// whichever registry the environment names at the time of the call.
#include "platform/Registry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/ErrorCodes.h"
#include "platform/SecurityDescriptor.h"
#include "platform/posix/registry/RegistryBatch.h"
#include "platform/posix/registry/RegistryClient.h"
#include "platform/posix/registry/RegistryProtocol.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::platform {

namespace {

using posix::RegistryClient;
using posix::RegistryStore;
namespace protocol = posix::protocol;

// The first field of a KeyObject holds this while its handle is open; resolve and regCloseKey
// answer kErrorInvalidHandle when it is not there.
constexpr uint32_t kKeyMagic = 0x4f424b59;  // "OBKY"
// Access rights that change something: asking for them on a key the caller may not write is
// refused at the open, as the platform does.
constexpr uint32_t kWriteRights = kKeySetValue | kKeyCreateSubKey | 0x00010000 /* DELETE */ |
                                  0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
constexpr uint32_t kGenericRights = 0xF0000000u;

// A fixed number, not the address of a KeyObject, so a handle must be compared with it before it
// is cast and its fields are read.
RegistryHandle const kLocalMachine = reinterpret_cast<RegistryHandle>(static_cast<uintptr_t>(0x80000002u));

// What a handle other than kLocalMachine points at. openOrCreate makes it and hands it to the
// caller, and regCloseKey deletes it. One of store and service is set, and that choice holds until
// the close even if the environment names another registry meanwhile.
struct KeyObject {
  uint32_t magic = kKeyMagic;
  std::shared_ptr<RegistryStore> store;      // the direct store, or
  std::shared_ptr<RegistryClient> service;  // the service
  int64_t id = 0;
  // Full path from the root, with no leading backslash; opens relative to this key are joined to
  // it.
  std::string path;
  // The rights asked for at the open, as effectiveAccess left them; later calls on the handle are
  // checked against these.
  uint32_t access = 0;
  // Kept apart from access because changing a value needs both: the right asked for at the open
  // and a key that may be changed.
  bool writable = false;
};

// The key a handle stands for.
struct Resolved {
  // After a successful resolve one of these two is set, and callers branch on store. Both are
  // borrowed, either from the keep pointers below or from the KeyObject.
  RegistryStore* store = nullptr;
  RegistryClient* service = nullptr;
  // Filled for kLocalMachine only, where no KeyObject holds a share. For other handles the
  // KeyObject is the owner, so the handle must stay open until the call returns.
  std::shared_ptr<RegistryStore> keepStore;
  std::shared_ptr<RegistryClient> keepService;
  int64_t id = 0;
  // Borrowed too: it points into the KeyObject or at kEmpty.
  const std::string* path = nullptr;
  uint32_t access = 0;
  bool writable = false;
};

// The root's path. It has static storage because Resolved::path still points at it after resolve
// returns.
const std::string kEmpty;

// Turns a handle into its store or service, id, path and rights. The public calls start here,
// except that closing checks the handle itself.
int32_t resolve(RegistryHandle handle, Resolved* out) {
  if (handle == kLocalMachine) {
    if (posix::usesDirectStore()) {
      int32_t error = kErrorRegistryIoFailed;
      out->keepStore = RegistryStore::current(&error);
      if (!out->keepStore) return error;
      out->store = out->keepStore.get();
      out->writable = !out->store->readOnly();
    } else {
      out->keepService = RegistryClient::current();
      out->service = out->keepService.get();
      out->writable = true;  // the service decides for each key below it
    }
    out->id = RegistryStore::kRootId;
    out->path = &kEmpty;
    // The predefined handle was not opened with particular rights, so no access check on it
    // refuses; a refusal comes from writable, the store or the service.
    out->access = kKeyAllAccess;
    return kErrorSuccess;
  }
  auto* key = static_cast<KeyObject*>(handle);
  if (key == nullptr || key->magic != kKeyMagic) return kErrorInvalidHandle;
  out->store = key->store.get();
  out->service = key->service.get();
  out->id = key->id;
  out->path = &key->path;
  out->access = key->access;
  out->writable = key->writable;
  return kErrorSuccess;
}

// 0x80000000 becomes 0x80000000 | kKeyAllAccess: the full rights are added and the generic bit
// stays. The two view flags are taken out because they select a view and grant nothing.
uint32_t effectiveAccess(uint32_t access) {
  if (access & kGenericRights) access |= kKeyAllAccess;  // GENERIC_* asks for everything
  return access & ~kKeyWow64_64Key & ~0x0200u /* KEY_WOW64_32KEY */;
}

int32_t openDirect(const Resolved& base, RegistryHandle parent, const char* path, uint32_t access, bool create,
                   KeyObject* object, bool* created) {
  // Tested before the lookup, so asking for a write right on a read-only store is refused whether
  // or not the key exists.
  if (base.store->readOnly() && (access & kWriteRights)) return kErrorAccessDenied;
  int32_t code = base.store->openKey(base.id, *base.path, path, create, &object->id, &object->path, created);
  if (code != kErrorSuccess) return code;
  // The new handle needs a share of its own, since base.store is a plain pointer. Without
  // keepStore the parent is not kLocalMachine, so the cast to KeyObject is valid.
  object->store = base.keepStore ? base.keepStore : static_cast<KeyObject*>(parent)->store;
  object->writable = !object->store->readOnly();
  return kErrorSuccess;
}

// Through the service: answered from the remembered lookups while the generation stands,
// else in one round trip.
int32_t openThroughService(const Resolved& base, RegistryHandle parent, const char* path, uint32_t access,
                           bool create, const SecurityAttributes* attributes, KeyObject* object, bool* created) {
  std::vector<std::string_view> parts;
  int32_t code = posix::splitRegistryPath(path, &parts);
  if (code != kErrorSuccess) return code;
  // Joins the parts to the base as the store does: below "Software", the parts "Vendor" and "Logs"
  // give "Software\Vendor\Logs". The root's path is empty, hence no separator before the first
  // part.
  std::string full = *base.path;
  for (std::string_view part : parts) {
    if (!full.empty()) full += '\\';
    full.append(part);
  }
  const bool isRoot = base.id == RegistryStore::kRootId;
  // The folded form is the key for remembered lookups; full keeps the caller's spelling for the
  // handle.
  const std::string folded = posix::foldRegistryPath(full);
  const std::string foldedBase = isRoot ? std::string() : posix::foldRegistryPath(*base.path);
  // A null base path tells lookup and remember that there is no base to verify: the root has no
  // path that could come to name another key.
  const std::string* basePath = isRoot ? nullptr : &foldedBase;
  const RegistryClient::CachedKey self{base.id, base.writable};
  RegistryClient::CachedKey cachedBase, cachedKey;
  const bool needsWrite = (access & kWriteRights) != 0;
  // True means the answer is known for the current generation. An id of 0 in cachedKey then stands
  // for a key known to be missing.
  if (base.service->lookup(basePath, &cachedBase, folded, &cachedKey)) {
    // The base's path names another key now, or none: the base was deleted.
    if (!isRoot && cachedBase.id != base.id) return kErrorKeyDeleted;
    // A known absence settles a plain open only; a create still has to go to the service.
    if (cachedKey.id == 0 && !create) return kErrorFileNotFound;
    if (cachedKey.id != 0) {
      if (needsWrite && !cachedKey.writable) return kErrorAccessDenied;
      object->id = cachedKey.id;
      object->path = std::move(full);
      object->writable = cachedKey.writable;
      if (created) *created = false;
      object->service = base.keepService ? base.keepService : static_cast<KeyObject*>(parent)->service;
      return kErrorSuccess;
    }
  }
  protocol::Request request;
  request.op = protocol::Op::OpenKey;
  request.baseId = base.id;
  request.basePath = *base.path;
  request.relative = path ? path : "";
  request.create = create;
  request.access = access;
  // The module's keys are made with the Everyone descriptor: every user may write them.
  request.everyone = create && attributes && attributes->securityDescriptor &&
                     grantsEveryone(attributes->securityDescriptor);
  // A descriptor that grants Everyone nothing makes a key its maker's alone, as a protected
  // access list does on the platform.
  request.ownerOnly = create && attributes && attributes->securityDescriptor && !request.everyone;
  protocol::Response answer;
  uint64_t generation = 0;
  code = base.service->call(request, &answer, &generation);
  // The empty entry records the absence, so that a repeated open of a missing key can be answered
  // above without a round trip.
  if (code == kErrorFileNotFound && !create) base.service->remember(generation, basePath, self, folded, {});
  if (code != kErrorSuccess) return code;
  // Only a key that was already there is remembered; one this call has just made is left for a
  // later open to look up.
  if (!answer.created) base.service->remember(generation, basePath, self, folded, {answer.id, answer.writable});
  object->id = answer.id;
  object->path = std::move(answer.fullPath);
  object->writable = answer.writable;
  if (created) *created = answer.created;
  object->service = base.keepService ? base.keepService : static_cast<KeyObject*>(parent)->service;
  return kErrorSuccess;
}

// Common path of regOpenKey and regCreateKey. *key is written on success only, while *created is
// set to false before anything can fail.
int32_t openOrCreate(RegistryHandle parent, const char* path, uint32_t access, bool create,
                     const SecurityAttributes* attributes, RegistryHandle* key, bool* created) {
  if (key == nullptr) return kErrorInvalidParameter;
  if (created) *created = false;
  Resolved base;
  int32_t code = resolve(parent, &base);
  if (code != kErrorSuccess) return code;
  access = effectiveAccess(access);
  // Creating needs this right on the parent handle even if the key turns out to exist; a plain
  // open needs no right on the parent.
  if (create && !(base.access & kKeyCreateSubKey)) return kErrorAccessDenied;
  // Held by unique_ptr until the end, so each failing return below frees the half-filled object.
  auto object = std::unique_ptr<KeyObject>(new (std::nothrow) KeyObject);
  if (!object) return kErrorNotEnoughMemory;
  code = base.store ? openDirect(base, parent, path, access, create, object.get(), created)
                    : openThroughService(base, parent, path, access, create, attributes, object.get(), created);
  if (code != kErrorSuccess) return code;
  object->access = access;
  *key = object.release();
  return kErrorSuccess;
}

// *size is the buffer's capacity with the NUL on entry and the length without it on return:
// "Level" needs at least 6 and reports 5. When the buffer is too small, *size stays as it was.
int32_t copyName(const std::string& name, char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return kErrorInvalidParameter;
  if (name.size() + 1 > *size) return kErrorMoreData;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<uint32_t>(name.size());
  return kErrorSuccess;
}

// For requests whose answers are not remembered, so the generation is not asked for.
int32_t ask(const Resolved& k, protocol::Request& request, protocol::Response* answer) {
  return k.service->call(request, answer);
}

}  // namespace

RegistryHandle localMachineKey() { return kLocalMachine; }

int32_t regOpenKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key) {
  return openOrCreate(parent, path, access, false, nullptr, key, nullptr);
}

int32_t regCreateKey(RegistryHandle parent, const char* path, uint32_t access, const SecurityAttributes* attributes,
                     RegistryHandle* key, bool* created) {
  // The direct store is its owner's alone: no key of it needs rights of its own.
  return openOrCreate(parent, path, access, true, attributes, key, created);
}

int32_t regCloseKey(RegistryHandle key) {
  if (key == kLocalMachine) return kErrorSuccess;
  auto* object = static_cast<KeyObject*>(key);
  if (object == nullptr || object->magic != kKeyMagic) return kErrorInvalidHandle;
  object->magic = 0;
  // Gives up this handle's share of the store or service, which lives on while others hold one.
  delete object;
  return kErrorSuccess;
}

// With data null this only reports type and size. With a buffer too small, say 2 bytes for a value
// of 4, it sets *size to 4, still reports the type and returns kErrorMoreData.
int32_t regQueryValue(RegistryHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeyQueryValue)) return kErrorAccessDenied;
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  uint32_t storedType = kRegNone;
  std::vector<uint8_t> bytes;
  if (k.store) {
    code = k.store->queryValue(k.id, name, &storedType, &bytes);
  } else {
    // Answered from what was read before while the generation stands: the logger's refresh
    // of its switches costs no round trip while nothing changed.
    const std::string folded = posix::foldRegistryPath(name ? name : "");
    uint32_t remembered = 0;
    // True covers remembered failures as well, so code is checked first. On success lookupValue
    // has already filled data if it fits, which is why nothing is copied here.
    if (k.service->lookupValue(k.id, folded, &code, &storedType, data, data ? *size : 0, &remembered)) {
      if (code != kErrorSuccess) return code;
      if (type) *type = storedType;
      if (data != nullptr && *size < remembered) {
        *size = remembered;
        return kErrorMoreData;
      }
      if (size) *size = remembered;
      return kErrorSuccess;
    }
    protocol::Request request;
    request.op = protocol::Op::QueryValue;
    request.key = k.id;
    request.name = name ? name : "";
    protocol::Response answer;
    uint64_t generation = 0;
    code = k.service->call(request, &answer, &generation);
    storedType = answer.type;
    bytes = std::move(answer.data);
    // Handed over with its code before that code is checked, so that a failed query can be
    // remembered too.
    k.service->rememberValue(generation, k.id, folded, code, storedType, bytes);
  }
  if (code != kErrorSuccess) return code;
  if (type) *type = storedType;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    // An empty vector may give a null pointer, which memcpy must not be passed even for zero
    // bytes.
    if (needed) std::memcpy(data, bytes.data(), needed);
  }
  if (size) *size = needed;
  return kErrorSuccess;
}

int32_t regSetValue(RegistryHandle key, const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  // Checked here before either backend is asked; regDeleteValue applies the same test.
  if (!(k.access & kKeySetValue) || !k.writable) return kErrorAccessDenied;
  // Null data with size 0 is accepted and stores an empty value.
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  if (k.store) return k.store->setValue(k.id, name, type, data, size);
  protocol::Request request;
  request.op = protocol::Op::SetValue;
  request.key = k.id;
  request.name = name ? name : "";
  request.type = type;
  if (size) request.data.assign(data, data + size);
  protocol::Response answer;
  return ask(k, request, &answer);
}

int32_t regDeleteValue(RegistryHandle key, const char* name) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  if (!(k.access & kKeySetValue) || !k.writable) return kErrorAccessDenied;
  if (k.store) return k.store->deleteValue(k.id, name);
  protocol::Request request;
  request.op = protocol::Op::DeleteValue;
  request.key = k.id;
  request.name = name ? name : "";
  protocol::Response answer;
  return ask(k, request, &answer);
}

// No right of the parent handle is tested here; the store or the service decides. The store
// refuses a key that still has sub-keys, and the root.
int32_t regDeleteKey(RegistryHandle parent, const char* path, uint32_t) {
  // One view only: a native process has no other.
  Resolved k;
  int32_t code = resolve(parent, &k);
  if (code != kErrorSuccess) return code;
  // The path picks the key and the id lets the store notice that the base was deleted. With an
  // empty path the joined path is the base's own, so the base itself goes.
  if (k.store) return k.store->deleteKey(k.id, *k.path, path);
  protocol::Request request;
  request.op = protocol::Op::DeleteKey;
  request.baseId = k.id;
  request.basePath = *k.path;
  request.relative = path ? path : "";
  protocol::Response answer;
  return ask(k, request, &answer);
}

namespace {

// Each call looks up the position afresh. In the direct store names are sorted, so after entry 0
// is deleted the former entry 1 is at 0, and a caller that deletes while counting up skips names.
int32_t enumName(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize, bool keys) {
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  // Value names need the query right, sub-key names the enumerate right.
  if (!(k.access & (keys ? kKeyEnumerateSubKeys : kKeyQueryValue))) return kErrorAccessDenied;
  std::string found;
  if (k.store) {
    code = keys ? k.store->enumKey(k.id, index, &found) : k.store->enumValue(k.id, index, &found);
  } else {
    protocol::Request request;
    request.op = keys ? protocol::Op::EnumKey : protocol::Op::EnumValue;
    request.key = k.id;
    request.index = index;
    protocol::Response answer;
    code = ask(k, request, &answer);
    found = std::move(answer.name);
  }
  return code == kErrorSuccess ? copyName(found, name, nameSize) : code;
}

}  // namespace

int32_t regEnumKey(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  return enumName(key, index, name, nameSize, true);
}

int32_t regEnumValue(RegistryHandle key, uint32_t index, char* name, uint32_t* nameSize) {
  return enumName(key, index, name, nameSize, false);
}

// Others means anyone but uid 0: a key owned by uid 1000 gives true even when uid 1000 is asking.
// *others is written on success only.
int32_t regKeyWritableByOthers(RegistryHandle key, bool* others) {
  if (others == nullptr) return kErrorInvalidParameter;
  Resolved k;
  int32_t code = resolve(key, &k);
  if (code != kErrorSuccess) return code;
  posix::KeySecurity security;
  if (k.store) {
    // A private store's keys are all made as its owner, uid 0 to the store.
    code = k.store->keyInfo(k.id, nullptr, &security);
  } else {
    protocol::Request request;
    request.op = protocol::Op::KeySecurity;
    request.key = k.id;
    protocol::Response answer;
    code = ask(k, request, &answer);
    security.owner = answer.owner;
    security.everyone = answer.everyone;
  }
  if (code != kErrorSuccess) return code;
  *others = security.owner != 0 || security.everyone;
  return kErrorSuccess;
}

}  // namespace objstore::platform
