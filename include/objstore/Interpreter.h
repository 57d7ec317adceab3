// The module's four exported functions: the only symbols a host looks up in the module file.
// Everything else a host reaches through the two managers they answer.
//
//   InterpreterInitialize()    start the module, or count one more user; 0 or an error code
//   InterpreterUninitialize()  count one user less; the last one stops the module
//   GetCommandManager()        the command factory (owned by the module)
//   GetPacketManager()         the interpreter of received bytes (owned by the module)
//
// A host that loads the module at run time finds them by these names and calls them through
// the pointer types below. None of them lets an exception out.
#pragma once

#include <cstdint>

#include "objstore/CommandManager.h"
#include "objstore/PacketManager.h"

// OBJSTORE_CALL: the calling convention of the exports. 32-bit Windows has several, and a
// host there calls plug-in exports as __stdcall, the platform's convention for exported
// functions; 64-bit Windows and Linux have one convention only, so the macro is empty.
// OBJSTORE_EXPORT: the module is built with hidden visibility and shows only these four;
// on Windows its .def file names them instead.
#if defined(_WIN32)
#if defined(_WIN64)
#define OBJSTORE_CALL
#else
#define OBJSTORE_CALL __stdcall
#endif
#define OBJSTORE_EXPORT
#else
#define OBJSTORE_CALL
#define OBJSTORE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
OBJSTORE_EXPORT int32_t OBJSTORE_CALL InterpreterInitialize(void);
OBJSTORE_EXPORT int32_t OBJSTORE_CALL InterpreterUninitialize(void);
OBJSTORE_EXPORT objstore::CommandManager* OBJSTORE_CALL GetCommandManager(void);
OBJSTORE_EXPORT objstore::PacketManager* OBJSTORE_CALL GetPacketManager(void);
}

namespace objstore {

// The exports as a host that loads the module file sees them.
using InterpreterInitializeFunction = int32_t(OBJSTORE_CALL*)(void);
using InterpreterUninitializeFunction = int32_t(OBJSTORE_CALL*)(void);
using GetCommandManagerFunction = CommandManager*(OBJSTORE_CALL*)(void);
using GetPacketManagerFunction = PacketManager*(OBJSTORE_CALL*)(void);

}  // namespace objstore
