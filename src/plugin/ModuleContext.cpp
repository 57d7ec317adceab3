// ModuleContext: start-up in its fixed order.
#include "plugin/ModuleContext.h"

#include <memory>

#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "logging/Logger.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/Singletons.h"

namespace objstore {

ModuleContext::ModuleContext() {
  Localize::createInstance(ModuleIdentity(moduleHandle()));
  Logger::createInstance();
  ObjectStoreCommandManager* commands = commandManagerInstance();
  packetManagerInstance();
  // Registered here, not by its constructor: only this prototype is ever registered by the
  // module, and a start that cannot register it fails whole.
  std::unique_ptr<RawObjectStoreCommand> prototype(new RawObjectStoreCommand(std::string()));
  commands->registerPrototype(prototype.get());
  prototype_ = prototype.release();
}

ModuleContext::~ModuleContext() = default;  // tear-down destroys the prototype first

}  // namespace objstore
