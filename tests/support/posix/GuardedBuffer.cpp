// GuardedBuffer on POSIX: an anonymous mapping whose last page is made inaccessible.
#include "support/GuardedBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace objstore::test {

// Rounds the data up to whole pages, adds one page without access, and places the buffer so that
// it ends exactly where that page starts.
GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, size 5000 gives 8192, so begin() lies 3192 bytes into the mapping.
  const size_t data = (size + page - 1) / page * page;
  mapped_ = data + page;
  mapping_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) throw std::runtime_error("mmap failed");
  end_ = static_cast<uint8_t*>(mapping_) + data;
  if (mprotect(end_, page, PROT_NONE) != 0) {
    // The destructor does not run when the constructor throws.
    munmap(mapping_, mapped_);
    throw std::runtime_error("mprotect failed");
  }
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapped_); }

}  // namespace objstore::test
