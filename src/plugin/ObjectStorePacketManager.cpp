// ObjectStorePacketManager.
#include "plugin/ObjectStorePacketManager.h"

#include "capture/Capture.h"
#include "commands/NoThrow.h"
#include "commands/ObjStoreCommand.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore {

int32_t ObjectStorePacketManager::interpretPacket(Data& received, Data& target, uint32_t* consumed) {
  capture::PacketCall call(received, target, consumed);
  // A failure answers its reason: the code the thread's last error then holds.
  const int32_t rc = answerWithoutThrowing(int32_t{-1}, [&] {
    // The check a temporary command holding a copy of the bytes would make, made on the
    // bytes themselves: the received packet is copied once, into the target.
    const uint32_t count = received.size();
    if (!hasObjectStoreHeader(received.data(), count)) return platform::kErrorDatatypeMismatch;
    // The target is the host's: its appendData may fail by throwing or, as a module command
    // does, by answering -1 with the reason in the thread's last error. What an earlier call
    // left there is no reason of the target's.
    platform::setLastError(platform::kErrorSuccess);
    if (target.appendData(received) == -1) return int32_t{-1};
    if (consumed) *consumed = count;
    return platform::kErrorSuccess;
  });
  if (rc != -1) return call.answer(rc);
  // A target that failed without a reason still failed.
  const int32_t reason = platform::lastError();
  return call.answer(reason != 0 ? reason : platform::kErrorInternalError);
}

int32_t ObjectStorePacketManager::resetTarget(Data& target) {
  return answerWithoutThrowing(int32_t{platform::kErrorInternalError}, [&] {
    target.clear();
    return platform::kErrorSuccess;
  });
}

}  // namespace objstore
