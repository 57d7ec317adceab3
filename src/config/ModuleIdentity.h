// ModuleIdentity: the module that vendor localisation is made for. Normally a loaded
// module's handle, whose file name the system reports; a host or a test that keeps the
// module's files elsewhere may name a file path that stands in for it.
#pragma once

#include <string>

#include "platform/ModuleFile.h"

namespace objstore {

class ModuleIdentity {
 public:
  // A loaded module; null is the program itself.
  ModuleIdentity(platform::ModuleHandle handle = nullptr) : handle_(handle) {}  // NOLINT: a handle is a module
  // A file path standing in for the module: its name decides the local id, and its
  // directory is where the configuration file is looked for.
  static ModuleIdentity atPath(std::string path);
  // The module this code is linked into.
  static ModuleIdentity self() { return ModuleIdentity(platform::currentModule()); }

  // The module's full file name; false with the last error set when the system has none.
  bool fileName(std::string& path) const;
  platform::ModuleHandle handle() const { return handle_; }

 private:
  platform::ModuleHandle handle_ = nullptr;
  std::string path_;
  bool byPath_ = false;
};

// The module file's name when the build makes it: OBJSTORE_MODULE_NAME and the platform's
// extension ("vlkrobjs.so", "vlkrobjs.dll").
std::string defaultModuleFileName();

}  // namespace objstore
