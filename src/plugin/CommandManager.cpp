// CommandManager: the base behaviour of the command factory.
#include "objstore/CommandManager.h"

#include "commands/NoThrow.h"
#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"

namespace objstore {

CommandManager::~CommandManager() = default;  // the prototypes are not the registry's

void CommandManager::registerCommand(Command* prototype) {
  if (!prototype) return;
  // A name already taken keeps its prototype; looked up first, so that a command built
  // under a taken name (every raw command is) allocates no entry only to drop it.
  answerWithoutThrowing(false, [&] {
    if (registry_.find(prototype->name()) != registry_.end()) return false;
    return registry_.emplace(prototype->name(), prototype).second;
  });
}

Command* CommandManager::createFromData(const Data&) {
  return answerWithoutThrowing<Command*>(nullptr, [] { return new NullCommand(); });
}

Command* CommandManager::createCommand(const Text& text) {
  return answerWithoutThrowing<Command*>(nullptr, [&]() -> Command* {
    std::string name;
    if (PropertyText::getString(text, PropertyText::kCommandNameDescriptor, name) == 0) {
      auto it = registry_.find(name);
      if (it == registry_.end()) return new NullCommand();
      return it->second->create(text);
    }
    std::string_view hex;
    if (PropertyText::findByteArray(text, PropertyText::kDataDescriptor, hex) == 0) {
      auto raw = registry_.find(RawObjectStoreCommand::registeredName());
      if (raw != registry_.end()) return raw->second->create(text);
    }
    return new NullCommand();
  });
}

int32_t CommandManager::getCommandList(const Text&, CommandList&) { return 1; }

void CommandManager::releaseCommand(Command* command) {
  if (command) destroyCommand(command);
}

void CommandManager::releaseCommandList(CommandList& commands) {
  for (Command* command : commands) {
    if (command) destroyCommand(command);
  }
  commands.clear();
}

}  // namespace objstore
