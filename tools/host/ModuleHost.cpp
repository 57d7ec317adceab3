// ModuleHost.
#include "ModuleHost.h"

#include <filesystem>
#include <system_error>

#include "platform/ChildProcess.h"
#include "platform/ModuleFile.h"

// Where the installed module lies, relative to the installed program's directory.
#ifndef OBJSTORE_HOST_MODULE_DIR
#define OBJSTORE_HOST_MODULE_DIR "."
#endif

namespace objstore::host {

bool ModuleHost::load(const std::string& path) {
  if (!library_.open(path)) {
    error_ = "cannot load " + path + ": " + library_.error();
    return false;
  }
  initialize = reinterpret_cast<InterpreterInitializeFunction>(library_.symbol("InterpreterInitialize"));
  uninitialize = reinterpret_cast<InterpreterUninitializeFunction>(library_.symbol("InterpreterUninitialize"));
  commandManager = reinterpret_cast<GetCommandManagerFunction>(library_.symbol("GetCommandManager"));
  packetManager = reinterpret_cast<GetPacketManagerFunction>(library_.symbol("GetPacketManager"));
  if (!initialize || !uninitialize || !commandManager || !packetManager) {
    error_ = path + " lacks one of the four exports";
    return false;
  }
  return true;
}

std::string defaultModulePath() {
  const std::string program = platform::currentExecutablePath();
  const size_t slash = program.find_last_of("/\\");
  // The directory with its own separator, so the path reads as the platform writes it.
  const std::string dir = slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1);
  const std::string file = std::string(OBJSTORE_MODULE_NAME) + platform::moduleFileExtension();
  // In the build tree the module sits beside the program; installed, it may have a directory
  // of its own.
  std::error_code ec;
  if (std::filesystem::exists(dir + file, ec)) return dir + file;
  return (std::filesystem::path(dir) / OBJSTORE_HOST_MODULE_DIR / file).lexically_normal().string();
}

}  // namespace objstore::host
