// ModuleContext: start-up in its fixed order.
#include "plugin/ModuleContext.h"

#include <memory>

#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "logging/Logger.h"
#include "plugin/Singletons.h"

namespace objstore {

ModuleContext::ModuleContext() {
  Localize::createInstance(ModuleIdentity(moduleHandle()));
  Logger::createInstance();
  commandManagerInstance();
  packetManagerInstance();
  prototype_ = new RawObjectStoreCommand(std::string());
}

ModuleContext::~ModuleContext() = default;  // tear-down destroys the prototype first

}  // namespace objstore
