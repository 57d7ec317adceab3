// POSIX backend: resident memory from /proc/self.
#include "platform/ProcessMemory.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "platform/posix/PosixSupport.h"

namespace objstore::platform {

// Reports the process's own memory and resource use from /proc/self, with the heap figures taken
// from glibc where it is the C library. The two functions share no state, and each returns false
// with the thread's last error set when a source it cannot do without fails. The peak is optional
// and falls back to the current resident size.
bool processMemory(ProcessMemory& memory) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (!statm) {
    posix::setLastErrorFromErrno();
    return false;
  }
  unsigned long long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
  std::fclose(statm);
  if (!read || page <= 0) {
    setLastError(kErrorInvalidData);
    return false;
  }
  // statm counts in pages: 2560 resident pages of 4096 bytes are 10485760 bytes.
  memory.residentBytes = resident * static_cast<uint64_t>(page);

  // The high-water mark; without it the peak is at least what is resident now.
  memory.peakResidentBytes = memory.residentBytes;
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      unsigned long long kib = 0;
      if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%llu", &kib) == 1) {
        // VmHWM is in KiB, so 12000 becomes 12288000 bytes. The larger figure wins, which keeps
        // the peak from falling below the resident size read a moment earlier.
        if (kib * 1024 > memory.peakResidentBytes) memory.peakResidentBytes = kib * 1024;
        break;
      }
    }
    std::fclose(status);
  }
#if defined(__GLIBC__)
  const struct mallinfo2 heap = ::mallinfo2();
  memory.heapKnown = true;
  // uordblks covers blocks in use inside the arenas and hblkhd those mapped on their own, so large
  // allocations count too.
  memory.heapInUseBytes = static_cast<uint64_t>(heap.uordblks) + static_cast<uint64_t>(heap.hblkhd);
#endif
  return true;
}

bool processResources(ProcessResources& resources) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) {
    posix::setLastErrorFromErrno();
    return false;
  }
  uint64_t lines = 0;
  for (int c; (c = std::fgetc(maps)) != EOF;) lines += c == '\n';
  // Closed before the descriptors are counted, or this stream would be among them.
  std::fclose(maps);
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) {
    posix::setLastErrorFromErrno();
    return false;
  }
  uint64_t entries = 0;
  while (const dirent* e = ::readdir(fds))
    if (e->d_name[0] != '.') ++entries;
  ::closedir(fds);
  // Both fields are written only once both counts have succeeded.
  resources.mappings = lines;
  resources.handles = entries - 1;  // the directory being read
  return true;
}

}  // namespace objstore::platform
