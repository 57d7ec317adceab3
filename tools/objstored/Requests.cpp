// The registry operations of the service.
#include "Requests.h"

#include <algorithm>

#include "KeySecurity.h"
#include "platform/ErrorCodes.h"

namespace objstore::objstored {

using namespace objstore::platform;
using posix::RegistryStore;
using posix::StoreCaller;
using posix::protocol::Op;
using posix::protocol::Request;
using posix::protocol::Response;

namespace {

// A NUL ends every name on the platform: a name that holds one would name something else.
bool hasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

// The root has no stored path, so it is answered as empty without asking the store; any other id
// is looked up, and the store's error code is passed on for an id it refuses.
int32_t Requests::basePath(int64_t baseId, std::string* path) {
  if (baseId == RegistryStore::kRootId) {
    path->clear();
    return kErrorSuccess;
  }
  return store_.keyInfo(baseId, path, nullptr);
}

bool Requests::mayChangeKeys(const Request& q) {
  using posix::protocol::BatchKind;
  switch (q.op) {
    case Op::SetValue:
    case Op::DeleteValue: return false;
    case Op::Batch:
      // Its value operations find their key without making one.
      return std::any_of(q.batch.begin(), q.batch.end(), [](const posix::protocol::BatchOperation& op) {
        return op.kind != BatchKind::SetValue && op.kind != BatchKind::DeleteValue;
      });
    // Reads land here too, harmlessly, since the server asks only after the store's change count
    // has moved. True is the cautious answer: a needless tree advance costs clients a lookup, a
    // missed one would leave them with stale keys.
    default: return true;
  }
}

// The outcome travels in a.code. The uid is handed to the store with each change, so permission is
// judged there and not in this switch, except for the access check on opening a key.
Response Requests::handle(const Request& q, uint32_t uid) {
  Response a;
  switch (q.op) {
    case Op::Hello: a.code = kErrorInvalidParameter; break;  // answered by the connection
    case Op::OpenKey: {
      if (hasNul(q.relative)) {
        a.code = kErrorInvalidParameter;
        break;
      }
      std::string base;
      a.code = basePath(q.baseId, &base);
      if (a.code != kErrorSuccess) break;
      a.code = store_.openKey(q.baseId, base, q.relative.c_str(), q.create, &a.id, &a.fullPath, &a.created,
                              StoreCaller{uid, q.everyone, q.ownerOnly}, &a.writable);
      // This comes after the open because openKey is what reports whether the caller may write.
      // With access 0x00010000 (kDelete) on a key that is not writable, a successful open turns
      // into access denied.
      if (a.code == kErrorSuccess && !a.writable && asksToWrite(q.access)) a.code = kErrorAccessDenied;
      break;
    }
    case Op::DeleteKey: {
      if (hasNul(q.relative)) {
        // The store takes a C string, so "a\0b" would otherwise delete "a".
        a.code = kErrorInvalidParameter;
        break;
      }
      std::string base;
      a.code = basePath(q.baseId, &base);
      if (a.code == kErrorSuccess) a.code = store_.deleteKey(q.baseId, base, q.relative.c_str(), uid);
      break;
    }
    case Op::QueryValue:
      a.code = hasNul(q.name) ? kErrorInvalidParameter : store_.queryValue(q.key, q.name.c_str(), &a.type, &a.data);
      break;
    case Op::SetValue:
      // Only the name is checked for NUL: the data goes with its length and may hold any bytes.
      a.code = hasNul(q.name) ? kErrorInvalidParameter
                              : store_.setValue(q.key, q.name.c_str(), q.type, q.data.data(),
                                                static_cast<uint32_t>(q.data.size()), uid);
      break;
    case Op::DeleteValue:
      a.code = hasNul(q.name) ? kErrorInvalidParameter : store_.deleteValue(q.key, q.name.c_str(), uid);
      break;
    case Op::EnumKey: a.code = store_.enumKey(q.key, q.index, &a.name); break;
    case Op::EnumValue: a.code = store_.enumValue(q.key, q.index, &a.name); break;
    case Op::Batch:
      // Operations count from 0, so the limit itself is the index of the first one too many.
      if (q.batchCount > posix::protocol::kMaxBatchOperations) {
        a.code = kErrorNotEnoughQuota;
        a.failedIndex = posix::protocol::kMaxBatchOperations;
        break;
      }
      a.code = store_.applyBatch(q.batch, uid, &a.failedIndex);
      break;
    case Op::CreateLockFile: a.code = locks_.create(q.fileName); break;
    case Op::KeySecurity: {
      posix::KeySecurity security;
      // The null path says that only the security is wanted here.
      a.code = store_.keyInfo(q.key, nullptr, &security);
      a.owner = security.owner;
      a.everyone = security.everyone;
      break;
    }
  }
  return a;
}

}  // namespace objstore::objstored
