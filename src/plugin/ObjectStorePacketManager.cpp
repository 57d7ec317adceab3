// ObjectStorePacketManager.
#include "plugin/ObjectStorePacketManager.h"

#include "commands/NoThrow.h"
#include "commands/ObjStoreCommand.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {

int32_t ObjectStorePacketManager::interpretPacket(Data& received, Data& target, uint32_t* consumed) {
  // A failure answers its reason: the code the thread's last error then holds.
  const int32_t rc = answerWithoutThrowing(int32_t{-1}, [&] {
    // The check a temporary command holding a copy of the bytes would make, made on the
    // bytes themselves: the received packet is copied once, into the target.
    const uint32_t count = received.size();
    if (!hasObjectStoreHeader(received.data(), count)) return platform::kErrorDatatypeMismatch;
    // The target is the host's: its appendData may fail, which is then the answer.
    target.appendData(received);
    if (consumed) *consumed = count;
    return platform::kErrorSuccess;
  });
  return rc == -1 ? platform::lastError() : rc;
}

int32_t ObjectStorePacketManager::resetTarget(Data& target) {
  return answerWithoutThrowing(int32_t{platform::kErrorInternalError}, [&] {
    target.clear();
    return platform::kErrorSuccess;
  });
}

}  // namespace objstore
