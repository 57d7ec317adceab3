// ObjectStorePacketManager: accepts received bytes that pass the object-store header check
// into the host's target buffer, and refuses the rest with 1629.
#pragma once

#include "objstore/PacketManager.h"

namespace objstore {

class ObjectStorePacketManager final : public PacketManager {
 public:
  ObjectStorePacketManager() = default;
  ~ObjectStorePacketManager() = default;

  int32_t interpretPacket(Data& received, Data& target, uint32_t* consumed) override;
  int32_t resetTarget(Data& target) override;
};

}  // namespace objstore
