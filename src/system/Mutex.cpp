// Mutex and InterProcessLock.
#include "system/Mutex.h"

#include <memory>

#include "system/Exception.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemError.h"
#include "system/Security.h"

namespace objstore {

Mutex::Mutex(bool initialOwner, const std::string& name, bool withEveryoneAccess) : name_(name) {
  if (withEveryoneAccess) {
    SecurityEveryone everyone(false);
    createMutex(everyone.attributes(), initialOwner);
  } else {
    createMutex(nullptr, initialOwner);
  }
}

Mutex::~Mutex() { platform::closeMutex(handle_); }

void Mutex::createMutex(const platform::SecurityAttributes* attributes, bool initialOwner) {
  handle_ = platform::createMutex(attributes, initialOwner, name_.c_str());
  if (!handle_) {
    throw Win32Exception("Mutex::createMutex() CreateMutex failed", platform::lastError(), "Mutex", 120);
  }
  if (initialOwner) {
    count_ = 1;
    owner_.store(platform::currentThreadId(), std::memory_order_relaxed);
  }
}

bool Mutex::acquire(uint32_t milliseconds) {
  if (milliseconds == 0) return false;
  return wait(milliseconds);
}

bool Mutex::tryAcquire() { return wait(0); }

bool Mutex::wait(uint32_t milliseconds) {
  switch (platform::waitForMutex(handle_, milliseconds)) {
    case platform::WaitResult::Abandoned:
      // The levels of the owner that died went with it: a release gives back ours only.
      count_ = 0;
      [[fallthrough]];
    case platform::WaitResult::Signalled: {
      const uint32_t self = platform::currentThreadId();
      // Taken afresh: any count here is not ours (a forked child finds its parent's).
      if (owner_.load(std::memory_order_relaxed) != self) count_ = 0;
      owner_.store(self, std::memory_order_relaxed);
      ++count_;
      return true;
    }
    case platform::WaitResult::TimedOut: return false;
    case platform::WaitResult::Failed: break;
  }
  throw Win32Exception("Mutex::acquire() WaitForSingleObject failed", platform::lastError(), "Mutex", 103);
}

void Mutex::release() {
  // Relaxed is enough: only the owner ever finds its own id here, and it wrote it itself.
  if (owner_.load(std::memory_order_relaxed) != platform::currentThreadId()) return;
  // The count is written only while the mutex is still held: once the last level is given
  // back, another thread of this process may own it and count its own levels here.
  for (int32_t levels = count_; levels > 0; --levels) {
    count_ = levels - 1;
    if (!platform::releaseMutex(handle_)) {
      throw Win32Exception("Mutex::release() ReleaseMutex failed", platform::lastError(), "Mutex", 70);
    }
  }
}

InterProcessLock::InterProcessLock(Mutex& mutex) : InterProcessLock(mutex, platform::kInfinite) {}

InterProcessLock::InterProcessLock(Mutex& mutex, uint32_t milliseconds, AtZero atZero) : mutex_(mutex) {
  if (mutex_.name().empty()) throw Win32Exception("InterProcessLock has no name", 0, "InterProcessLock", 16);
  held_ = milliseconds == 0 && atZero == AtZero::OneAttempt ? mutex_.tryAcquire() : mutex_.acquire(milliseconds);
}

InterProcessLock::~InterProcessLock() {
  // A lock that timed out must not give back levels the thread holds from further out.
  if (!held_) return;
  try {
    mutex_.release();
  } catch (const Exception&) {
    // A destructor must not throw; a failed release leaves the count as it stood.
  }
}

}  // namespace objstore
