// GuardedBuffer: bytes right in front of a page that can be neither read nor written, so a
// read or write of even one byte beyond the end faults at once instead of passing unseen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace objstore::test {

class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* begin() const { return end_ - size_; }
  // The first byte of the guard page.
  uint8_t* end() const { return end_; }

 private:
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  size_t size_ = 0;
  uint8_t* end_ = nullptr;
};

}  // namespace objstore::test
