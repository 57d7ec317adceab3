// Mutex: a named system mutex shared between processes, acquired recursively by one
// thread and given back whole by release(). InterProcessLock holds one for a block, waiting
// without limit or, where another user may hold the mutex, at most a given time, or not at
// all (one attempt).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/NamedMutex.h"

namespace objstore {

class Mutex {
 public:
  Mutex(bool initialOwner, const std::string& name, bool withEveryoneAccess);
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  ~Mutex();

  // Waits up to milliseconds (platform::kInfinite: no limit). 0 answers false at once.
  bool acquire(uint32_t milliseconds);
  // One attempt that does not wait: true when the mutex was free (or this thread's).
  bool tryAcquire();
  // Gives back every level the calling thread acquired; ignored for any other thread.
  void release();
  std::string name() const { return name_; }

 private:
  void createMutex(const platform::SecurityAttributes* attributes, bool initialOwner);
  bool wait(uint32_t milliseconds);

  platform::MutexHandle handle_ = nullptr;
  std::string name_;
  int32_t count_ = 0;
  // Written by the owning thread, read by any caller of release(): atomic so that the read
  // of a foreign thread is well defined.
  std::atomic<uint32_t> owner_{0};
};

class InterProcessLock {
 public:
  // Waits without limit.
  explicit InterProcessLock(Mutex& mutex);
  // What a wait of 0 does: acquire nothing (as Mutex::acquire), or make one attempt that
  // does not wait.
  enum class AtZero { Nothing, OneAttempt };
  // Waits at most milliseconds; held() tells whether the mutex was acquired.
  InterProcessLock(Mutex& mutex, uint32_t milliseconds, AtZero atZero = AtZero::Nothing);
  InterProcessLock(const InterProcessLock&) = delete;
  InterProcessLock& operator=(const InterProcessLock&) = delete;
  // Releases the mutex when this lock acquired it.
  ~InterProcessLock();

  bool held() const { return held_; }

 private:
  Mutex& mutex_;
  bool held_ = false;
};

}  // namespace objstore
