// GuardedBuffer on Windows: committed pages of which the last is made inaccessible.
#include "support/GuardedBuffer.h"

#include <windows.h>

#include <stdexcept>

namespace objstore::test {

// Rounds size up to whole pages and commits one page more, which becomes the inaccessible one, so
// that an access at end_ faults at once. With 4096-byte pages a size of 5000 gives 8192 data bytes
// and a mapping of 12288.
GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  const size_t data = (size + page - 1) / page * page;
  mapped_ = data + page;
  mapping_ = VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!mapping_) throw std::runtime_error("VirtualAlloc failed");
  end_ = static_cast<uint8_t*>(mapping_) + data;
  DWORD previous = 0;
  if (!VirtualProtect(end_, page, PAGE_NOACCESS, &previous)) {
    // A throwing constructor never reaches the destructor, so the mapping is released here.
    VirtualFree(mapping_, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
}

GuardedBuffer::~GuardedBuffer() { VirtualFree(mapping_, 0, MEM_RELEASE); }

}  // namespace objstore::test
