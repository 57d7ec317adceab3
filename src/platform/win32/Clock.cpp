// Win32 backend: GetTickCount and GetLocalTime.
#include "platform/Clock.h"

#include <atomic>

#include "platform/win32/WindowsSupport.h"

namespace objstore::platform {

namespace {
// Ticks come from GetTickCount unless setTickSource has installed a function; setting null brings
// the system's count back. localTime ignores the source.
std::atomic<TickSource> gTickSource{nullptr};
}

uint32_t tickCount() {
  // Loaded once, so a concurrent reset to null cannot fall between test and call.
  if (TickSource source = gTickSource.load(std::memory_order_relaxed)) return source();
  return GetTickCount();
}

// GetTickCount is the coarse clock already.
uint32_t coarseTickCount() { return tickCount(); }

void setTickSource(TickSource source) { gTickSource.store(source); }

LocalTime localTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace objstore::platform
