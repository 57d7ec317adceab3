// The module's four exports: thin doors into the plug-in frame. Nothing else is visible.
#include "objstore/Interpreter.h"
#include "plugin/Singletons.h"

extern "C" {

OBJSTORE_EXPORT int32_t OBJSTORE_CALL InterpreterInitialize(void) { return objstore::interpreterInitialize(); }

OBJSTORE_EXPORT int32_t OBJSTORE_CALL InterpreterUninitialize(void) { return objstore::interpreterUninitialize(); }

OBJSTORE_EXPORT objstore::CommandManager* OBJSTORE_CALL GetCommandManager(void) {
  return objstore::hostCommandManager();
}

OBJSTORE_EXPORT objstore::PacketManager* OBJSTORE_CALL GetPacketManager(void) {
  return objstore::hostPacketManager();
}

}  // extern "C"
