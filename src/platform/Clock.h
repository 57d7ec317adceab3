// The millisecond tick count and the local time.
#pragma once

#include <cstdint>

namespace objstore::platform {

// Milliseconds since an arbitrary start, wrapping at 32 bits (GetTickCount).
uint32_t tickCount();

// Tests drive the tick count through this source; null restores the system's.
using TickSource = uint32_t (*)();
void setTickSource(TickSource source);

struct LocalTime {
  uint16_t year, month, day, hour, minute, second, milliseconds;
};
LocalTime localTime();

}  // namespace objstore::platform
