// POSIX backend: dlopen with local symbol scope, so the module's symbols never mix with
// the host's.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace objstore::platform {

bool DynamicLibrary::open(const std::string& path) {
  close();
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void DynamicLibrary::close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace objstore::platform
