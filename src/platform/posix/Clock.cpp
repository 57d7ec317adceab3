// POSIX backend: CLOCK_MONOTONIC in milliseconds as 32 bits, and localtime_r.
#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace objstore::platform {

namespace {
// Supplies a millisecond tick count and the local wall-clock time in fields. Ticks come from the
// installed source, or from the monotonic clock while this pointer is null.
std::atomic<TickSource> gTickSource{nullptr};
}

uint32_t tickCount() {
  if (TickSource source = gTickSource.load(std::memory_order_relaxed)) return source();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; 5 s and 250000000 ns
  // give 5250.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void setTickSource(TickSource source) { gTickSource.store(source); }

LocalTime localTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  // tm_year counts from 1900 and tm_mon from 0.
  return LocalTime{static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
                   static_cast<uint16_t>(parts.tm_mday),        static_cast<uint16_t>(parts.tm_hour),
                   static_cast<uint16_t>(parts.tm_min),         static_cast<uint16_t>(parts.tm_sec),
                   static_cast<uint16_t>(ts.tv_nsec / 1000000)};
}

}  // namespace objstore::platform
