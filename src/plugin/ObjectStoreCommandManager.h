// ObjectStoreCommandManager: the module's command factory. Commands are made by the
// prototype the "CommandName" property names, else by the "rawData" prototype from the
// "Data" property, else a NullCommand.
#pragma once

#include "objstore/CommandManager.h"

namespace objstore {

class ObjectStoreCommandManager : public CommandManager {
 public:
  ObjectStoreCommandManager() = default;
  ~ObjectStoreCommandManager() override;

  Command* createFromData(const Data& bytes) override;
  Command* createCommand(const Text& text) override;
  int32_t getCommandList(const Text& text, CommandList& commands) override;
};

}  // namespace objstore
