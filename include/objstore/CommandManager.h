// CommandManager: the host's command factory. It keeps prototype commands by name and turns
// the host's property text into commands; every command it answers belongs to the caller
// until it is given back through releaseCommand or releaseCommandList.
//
// The host reaches the module's one instance through GetCommandManager() and calls it only
// through the virtual table, whose slot order is fixed by declaration order below. The
// instance belongs to the module: a host never deletes it. No operation lets an exception
// out.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "objstore/Command.h"

namespace objstore {

class CommandManager {
 public:
  CommandManager() = default;
  CommandManager(const CommandManager&) = delete;
  CommandManager& operator=(const CommandManager&) = delete;

  // Virtual operations, in their fixed slot order.

  // Drops the registry; the prototypes are not its to destroy.
  virtual ~CommandManager();
  // Keyed by the prototype's name; a name already present keeps its first prototype.
  virtual void registerCommand(Command* prototype);
  // A new command holding a copy of the content of bytes.
  virtual Command* createFromData(const Data& bytes);
  // A new command for the property text: the prototype named by its "CommandName"
  // property, else one built from its "Data" property, else a command that does nothing.
  virtual Command* createCommand(const std::string& text);
  // Appends one command for every registered name to commands; answers 0 on success.
  virtual int32_t getCommandList(const std::string& text, std::list<Command*>& commands);
  // Destroys a command this manager made; null is ignored.
  virtual void releaseCommand(Command* command);
  // Destroys every command in the list and empties it.
  virtual void releaseCommandList(std::list<Command*>& commands);

 protected:
  // Prototypes by name, in byte-wise order of the names; not owned.
  std::map<std::string, Command*> registry_;
};

}  // namespace objstore
