// POSIX backend: the module is found with dladdr; the main program's file name, which the
// dynamic linker does not keep, comes from /proc/self/exe.
#include "platform/ModuleFile.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore::platform {

namespace {
constexpr size_t kMaxPath = 260;  // what the platform's call reports at most
}

ModuleHandle currentModule() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&currentModule), &info) == 0) return nullptr;
  return info.dli_fbase;
}

bool moduleFileName(ModuleHandle module, std::string& path) {
  // A null handle is the program itself, as on the platform.
  Dl_info info{};
  link_map* map = nullptr;
  if (module != nullptr &&
      (::dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)) {
    setLastError(kErrorModNotFound);
    return false;
  }
  std::string name;
  if (module == nullptr || map->l_prev == nullptr || info.dli_fname == nullptr || *info.dli_fname == '\0') {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
      setLastError(kErrorModNotFound);
      return false;
    }
    name.assign(buffer, static_cast<size_t>(n));
  } else {
    name = info.dli_fname;
  }
  if (name.size() >= kMaxPath) {
    setLastError(kErrorInsufficientBuffer);
    return false;
  }
  path = name;
  return true;
}

const char* moduleFileExtension() { return ".so"; }

std::string systemDirectory() {
  const char* dir = std::getenv("OBJSTORE_SYSTEM_DIR");
  return (dir && *dir) ? std::string(dir) : std::string("/usr/lib");
}

}  // namespace objstore::platform
