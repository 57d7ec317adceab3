// The module's own file: the handle of the loaded module that contains this code, and the
// file name the system reports for a module handle.
//
// Windows: GetModuleHandleExA (from an address inside the module) and GetModuleFileNameA.
// POSIX: dladdr; the main program's name comes from /proc/self/exe, so a static build linked
// into an executable reports the executable.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::platform {

using ModuleHandle = void*;

// The module (library or executable) this code is linked into; null when it cannot be told.
ModuleHandle currentModule();

// The module's full file name, as the system reports it in a buffer of 260 characters.
// False with the last error set when there is none or it does not fit.
bool moduleFileName(ModuleHandle module, std::string& path);

// The file name extension of loadable modules, with its dot (".dll", ".so").
const char* moduleFileExtension();

// The directory that holds the system's shared libraries (GetSystemDirectoryA). POSIX:
// OBJSTORE_SYSTEM_DIR when set, else /usr/lib. Empty when it cannot be told.
std::string systemDirectory();

}  // namespace objstore::platform
