// The millisecond tick count and the local time.
#pragma once

#include <cstdint>

namespace objstore::platform {

// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount).
uint32_t tickCount();
// The same count from the system's cheapest clock (a few milliseconds coarse): for a test
// on every call of a hot path that only asks whether seconds have passed.
uint32_t coarseTickCount();

// Tests drive the tick count through this source; null restores the system's.
using TickSource = uint32_t (*)();
void setTickSource(TickSource source);

struct LocalTime {
  uint16_t year, month, day, hour, minute, second, milliseconds;
};
LocalTime localTime();

}  // namespace objstore::platform
