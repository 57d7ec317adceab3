// All-or-nothing changes on the direct store or through the service.
#include "platform/posix/RegistryBatch.h"

#include <cstdlib>

#include "platform/ErrorCodes.h"
#include "platform/posix/RegistryClient.h"
#include "platform/posix/RegistryStore.h"

namespace objstore::platform::posix {

namespace {

// The key at path and every key below it, children first; a missing key is no failure.
int32_t deleteTree(RegistryStore& store, const std::string& path) {
  int64_t id = 0;
  std::string full;
  // Opened without create, so looking for a missing tree does not make it.
  int32_t code = store.openKey(RegistryStore::kRootId, std::string(), path.c_str(), false, &id, &full, nullptr);
  if (code == kErrorFileNotFound) return kErrorSuccess;
  if (code != kErrorSuccess) return code;
  for (;;) {
    std::string child;
    // Index 0 each time, because the child found there is deleted before the next round: with A
    // and B, A goes first, then B is at 0, then the list is empty.
    code = store.enumKey(id, 0, &child);
    if (code == kErrorNoMoreItems) break;
    if (code != kErrorSuccess) return code;
    code = deleteTree(store, full + "\\" + child);
    if (code != kErrorSuccess) return code;
  }
  // Last, since the store refuses to delete a key that has sub-keys. The key's values go with it
  // through the table's cascade.
  return store.deleteKey(RegistryStore::kRootId, std::string(), path.c_str());
}

int32_t applyOne(RegistryStore& store, const protocol::BatchOperation& op) {
  // Handled before the open below, which would create a missing key just to delete it.
  if (op.kind == protocol::BatchKind::DeleteTree) return deleteTree(store, op.path);
  int64_t id = 0;
  std::string full;
  // DeleteValue alone opens without create, so a missing key fails the batch there, unlike in
  // DeleteTree.
  int32_t code = store.openKey(RegistryStore::kRootId, std::string(), op.path.c_str(),
                               op.kind != protocol::BatchKind::DeleteValue, &id, &full, nullptr);
  if (code != kErrorSuccess) return code;
  // A NUL would end the name where the store reads it.
  if (op.name.find('\0') != std::string::npos) return kErrorInvalidParameter;
  switch (op.kind) {
    case protocol::BatchKind::SetValue:
      return store.setValue(id, op.name.c_str(), op.type, op.data.data(), static_cast<uint32_t>(op.data.size()));
    case protocol::BatchKind::DeleteValue: return store.deleteValue(id, op.name.c_str());
    // The open above has already made the key where it was missing.
    default: return kErrorSuccess;
  }
}

// In one transaction of the store: the first failure takes every change back.
int32_t applyDirect(RegistryStore& store, const std::vector<protocol::BatchOperation>& ops, uint32_t* failedIndex) {
  // On success the store's lock stays held until endBatch, so each way out from here on must call
  // it.
  int32_t code = store.beginBatch();
  if (code != kErrorSuccess) return code;
  for (size_t i = 0; i < ops.size(); ++i) {
    // The path is passed on as a C string: "A", a NUL and "B" would otherwise act on key A.
    if (ops[i].path.find('\0') != std::string::npos) code = kErrorInvalidParameter;
    else code = applyOne(store, ops[i]);
    if (code != kErrorSuccess) {
      store.endBatch(false);
      *failedIndex = static_cast<uint32_t>(i);
      return code;
    }
  }
  // If the commit fails, endBatch rolls back and *failedIndex is left alone, as no single
  // operation is to blame.
  return store.endBatch(true);
}

}  // namespace

// Read from the environment at each call; a variable that is set but empty counts as unset.
bool usesDirectStore() {
  const char* named = std::getenv("OBJSTORE_REGISTRY");
  return named != nullptr && *named != '\0';
}

int32_t applyRegistryBatch(const std::vector<protocol::BatchOperation>& ops, uint32_t* failedIndex) {
  if (failedIndex) *failedIndex = kNoFailedOperation;
  if (ops.empty()) return kErrorSuccess;
  if (usesDirectStore()) {
    int32_t error = kErrorRegistryIoFailed;
    std::shared_ptr<RegistryStore> store = RegistryStore::current(&error);
    if (!store) return error;
    uint32_t failed = kNoFailedOperation;
    const int32_t code = applyDirect(*store, ops, &failed);
    if (failedIndex) *failedIndex = failed;
    return code;
  }
  protocol::Request request;
  request.op = protocol::Op::Batch;
  request.batch = ops;
  protocol::Response answer;
  // Preset, so that a call failing without naming an operation does not point at operation 0.
  answer.failedIndex = kNoFailedOperation;
  const int32_t code = RegistryClient::current()->call(request, &answer);
  if (code != kErrorSuccess && failedIndex) *failedIndex = answer.failedIndex;
  return code;
}

}  // namespace objstore::platform::posix
