// ModuleHost: loads the module file the way a product host does and reaches it only
// through its four exports and the objects they answer.
#pragma once

#include <string>

#include "objstore/Interpreter.h"
#include "platform/DynamicLibrary.h"

namespace objstore::host {

class ModuleHost {
 public:
  // False with error() set when the file does not load or lacks an export.
  bool load(const std::string& path);
  const std::string& error() const { return error_; }

  InterpreterInitializeFunction initialize = nullptr;
  InterpreterUninitializeFunction uninitialize = nullptr;
  GetCommandManagerFunction commandManager = nullptr;
  GetPacketManagerFunction packetManager = nullptr;

 private:
  platform::DynamicLibrary library_;
  std::string error_;
};

// The module file beside the running program.
std::string defaultModulePath();

}  // namespace objstore::host
