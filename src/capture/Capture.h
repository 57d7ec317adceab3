// Capture: while an administrator has the capture switch on, the module writes every
// createCommand, interpretPacket and isResponse it answers to a file of the calling user's
// own, one JSON object a line, so that the conversation can be replayed through any build
// (objstore-host replay).
//
// The hooks cost one test when capture is off: a word that holds the switch as last read
// and when, against a coarse clock; the registry is read again once that is five seconds
// old, as the logging switches are. Nothing here ever fails or stalls its caller: a file
// that cannot be made, or a write that fails, loses the record silently, and no lock is
// shared with another process (each process writes its own file).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "objstore/Data.h"
#include "platform/Clock.h"

namespace objstore {

class Command;

namespace capture {

// How long a reading of the switch is used, as the logging switches' cache.
inline constexpr uint32_t kSwitchMaxAge = 5000;

class Gate {
 public:
  static bool on() {
    const uint64_t word = word_.load(std::memory_order_relaxed);
    const uint32_t stamp = static_cast<uint32_t>(word);
    const uint32_t now = platform::coarseTickCount();
    if (stamp != 0 && now - stamp < kSwitchMaxAge) [[likely]]
      return (word >> 32) != 0;
    return refresh();
  }
  // Reads the switch now (for tests and the tools: without waiting out the cache).
  static bool refresh();
  static void forget() { word_.store(0, std::memory_order_relaxed); }

 private:
  static inline std::atomic<uint64_t> word_{0};
};

inline bool enabled() { return Gate::on(); }

// The records; each is written only while the switch is on.
void recordCreate(std::string_view text, const Command* made);
void recordPacket(const Data& received, const Data& target, uint32_t targetBefore, int32_t code,
                  const uint32_t* consumed, uint32_t consumedBefore);
void recordVerdict(const Command& command, uint32_t requestId, const Data& received, bool verdict);

// interpretPacket's record: made before the call (the target's size and the count the host
// left in *consumed then), answered with the call's result.
class PacketCall {
 public:
  PacketCall(const Data& received, const Data& target, const uint32_t* consumed)
      : received_(received), target_(target), consumed_(consumed), on_(enabled()) {
    if (on_) [[unlikely]]
      begin();
  }
  int32_t answer(int32_t code) {
    if (on_) [[unlikely]]
      recordPacket(received_, target_, before_, code, consumed_, consumedBefore_);
    return code;
  }

 private:
  void begin();

  const Data& received_;
  const Data& target_;
  const uint32_t* consumed_;
  uint32_t before_ = 0;
  uint32_t consumedBefore_ = 0;
  bool on_;
};

// The file this process writes now, empty when none (for tests and status).
std::string currentFilePath();

}  // namespace capture
}  // namespace objstore
