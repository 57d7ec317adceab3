// ModuleIdentity.
#include "config/ModuleIdentity.h"

#include <utility>

namespace objstore {

// Names a module by handle or by a fixed path; once atPath has set byPath_, fileName returns the
// stored text without asking the platform.
ModuleIdentity ModuleIdentity::atPath(std::string path) {
  ModuleIdentity module;
  module.path_ = std::move(path);
  module.byPath_ = true;
  return module;
}

bool ModuleIdentity::fileName(std::string& path) const {
  if (byPath_) {
    path = path_;
    return true;
  }
  return platform::moduleFileName(handle_, path);
}

std::string defaultModuleFileName() { return std::string(OBJSTORE_MODULE_NAME) + platform::moduleFileExtension(); }

}  // namespace objstore
