// CriticalSection: an in-process recursive lock with an entry count; CriticalSectionLock
// holds one for a block, so an exception passing through releases it.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"

namespace objstore {

class CriticalSection {
 public:
  CriticalSection() { platform::initializeRecursiveLock(lock_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  ~CriticalSection() { platform::deleteRecursiveLock(lock_); }

  void enter() {
    platform::enterRecursiveLock(lock_);
    ++count_;
  }
  void leave() {
    --count_;
    platform::leaveRecursiveLock(lock_);
  }

 private:
  platform::RecursiveLockStorage lock_;
  int32_t count_ = 0;  // bookkeeping only
};

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection* section) : section_(section) { section_->enter(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;
  ~CriticalSectionLock() { section_->leave(); }

 private:
  CriticalSection* section_;
};

}  // namespace objstore
