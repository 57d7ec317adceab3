// All-or-nothing changes on the direct store or through the service.
#include "platform/posix/registry/RegistryBatch.h"

#include <cstdlib>

#include "platform/ErrorCodes.h"
#include "platform/posix/registry/RegistryClient.h"
#include "platform/posix/registry/RegistryStore.h"

namespace objstore::platform::posix {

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
    const int32_t code = store->applyBatch(ops, /*uid*/ 0, &failed);
    if (failedIndex) *failedIndex = failed;
    return code;
  }
  protocol::Request request;
  request.op = protocol::Op::Batch;
  request.batch = ops;
  protocol::Response answer;
  answer.failedIndex = kNoFailedOperation;
  const int32_t code = RegistryClient::current()->call(request, &answer);
  if (code != kErrorSuccess && failedIndex) *failedIndex = answer.failedIndex;
  return code;
}

}  // namespace objstore::platform::posix
