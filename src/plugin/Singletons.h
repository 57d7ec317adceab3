// The module's process-wide objects and its start and stop. Each singleton getter is
// tested twice: without a lock while the object exists, under the singleton's own lock
// when it has to be built.
#pragma once

#include <cstdint>

#include "platform/ModuleFile.h"

namespace objstore {

class CommandManager;
class PacketManager;
class ObjectStoreCommandManager;
class ObjectStorePacketManager;
class ModuleContext;

ObjectStoreCommandManager* commandManagerInstance();
ObjectStorePacketManager* packetManagerInstance();
ModuleContext* moduleContextInstance();

// Destroys the packet manager and then the command manager (its registry is dropped, the
// prototypes stay); the next getter call builds fresh ones.
void destroyManagers();

// The handle the system gave the module when it was attached (null: the program itself).
void setModuleHandle(platform::ModuleHandle handle);
platform::ModuleHandle moduleHandle();

// 0 when the module loaded whole, else the code of what failed while it loaded (the
// version query): the library entry then fails the load.
int32_t moduleLoadError();

// Start and stop by reference count, as the exports do: 0 or the error code of the
// Win32Exception that stopped them.
int32_t interpreterInitialize();
int32_t interpreterUninitialize();
// What GetCommandManager and GetPacketManager answer: the trace line when the gate is open
// for "ObjInterpreter" at level 8, then the manager (built when needed, also before any
// start); null only when memory runs out.
CommandManager* hostCommandManager();
PacketManager* hostPacketManager();

// The reference count, and whether the module context is built, for tests.
int32_t interpreterUsers();
bool moduleContextBuilt();

}  // namespace objstore
