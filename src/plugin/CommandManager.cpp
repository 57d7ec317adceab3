// CommandManager: the base behaviour of the command factory.
#include "objstore/CommandManager.h"

#include "commands/NoThrow.h"
#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"
#include "plugin/Registrations.h"

namespace objstore {

// The prototypes are not the registry's: they are only told apart from it.
CommandManager::~CommandManager() { registrations::forgetRegistry(registry_); }

void CommandManager::registerCommand(Command* prototype) {
  if (!prototype) return;
  // A name already taken keeps its prototype; looked up first, so that a taken name
  // allocates no entry only to drop it. A registration without room leaves nothing behind.
  answerWithoutThrowing(false, [&] {
    auto slot = registry_.lower_bound(prototype->name());
    if (slot != registry_.end() && slot->first == prototype->name()) return false;
    slot = registry_.emplace_hint(slot, prototype->name(), prototype);
    try {
      registrations::add(registry_, prototype);
    } catch (...) {
      registry_.erase(slot);
      throw;
    }
    return true;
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
