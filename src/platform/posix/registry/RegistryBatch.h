// All-or-nothing changes of the registry, for the store's tool: every operation of a batch
// is made, or none. Nothing outside src/platform/posix/ and the tool includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/registry/RegistryProtocol.h"

namespace objstore::platform::posix {

// failedIndex's value when no single operation failed (the registry could not be reached).
inline constexpr uint32_t kNoFailedOperation = 0xFFFFFFFFu;

// Applies ops in one transaction: on the direct store when OBJSTORE_REGISTRY names one
// (its owner's alone: no key rights apply), else as one request to the registry service.
// 0, or the code of the first operation that failed, with its index in failedIndex.
int32_t applyRegistryBatch(const std::vector<protocol::BatchOperation>& ops, uint32_t* failedIndex);

// True when the registry calls of this process use the direct store (OBJSTORE_REGISTRY).
bool usesDirectStore();

}  // namespace objstore::platform::posix
