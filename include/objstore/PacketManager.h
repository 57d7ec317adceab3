// PacketManager: the interpreter of bytes received from the device. It tells whether they
// are a message of this protocol and, if so, collects them in the host's target buffer.
//
// The host reaches the module's one instance through GetPacketManager() and calls it only
// through the virtual table, whose slot order is fixed by declaration order below. The
// destructor is not in the table: only the module destroys the instance. No operation lets
// an exception out.
#pragma once

#include <cstdint>

#include "objstore/Data.h"

namespace objstore {

class PacketManager {
 public:
  // Virtual operations, in their fixed slot order.

  // Appends the content of received to target when it is a message of this protocol, stores
  // the number of bytes taken in *consumed and answers 0; otherwise answers a system error
  // code (1629 for bytes that are not such a message) and touches neither.
  virtual int32_t interpretPacket(Data& received, Data& target, uint32_t* consumed) = 0;
  // Empties target for the next message; answers 0.
  virtual int32_t resetTarget(Data& target) = 0;

 protected:
  PacketManager() = default;
  PacketManager(const PacketManager&) = delete;
  PacketManager& operator=(const PacketManager&) = delete;
  ~PacketManager() = default;
};

}  // namespace objstore
