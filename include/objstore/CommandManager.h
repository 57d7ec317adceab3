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
#include <map>
#include <string>

#include "objstore/Command.h"
#include "objstore/HostTypes.h"

namespace objstore {

class CommandManager {
 public:
  CommandManager() = default;
  CommandManager(const CommandManager&) = delete;
  CommandManager& operator=(const CommandManager&) = delete;

  // Virtual operations, in their fixed slot order.

#if OBJSTORE_SPELLED_OUT_ABI
  // Slot 1 as the platform's compiler lays it out (see Data.h); the destructor's own entries
  // follow slot 7.
  virtual void* destroy(unsigned int flags) {
    if (flags & 1) {
      delete this;
    } else {
      this->~CommandManager();
    }
    return this;
  }
#else
  // Drops the registry; the prototypes are not its to destroy.
  virtual ~CommandManager();
#endif
  // Keyed by the prototype's name; a name already present keeps its first prototype.
  virtual void registerCommand(Command* prototype);
  // A new command holding a copy of the content of bytes.
  virtual Command* createFromData(const Data& bytes);
  // A new command for the property text: the prototype named by its "CommandName"
  // property, else one built from its "Data" property, else a command that does nothing.
  // (Text and CommandList: the platform library's layouts on Windows, see HostTypes.h.)
  virtual Command* createCommand(const Text& text);
  // Appends one command for every registered name to commands; answers 0 on success.
  virtual int32_t getCommandList(const Text& text, CommandList& commands);
  // Destroys a command through its slot 1; null is ignored.
  virtual void releaseCommand(Command* command);
  // Destroys every command in the list through its slot 1 and empties the list.
  virtual void releaseCommandList(CommandList& commands);

#if OBJSTORE_SPELLED_OUT_ABI
  virtual ~CommandManager();
#endif

 protected:
  // Prototypes by name, in byte-wise order of the names; not owned.
  std::map<std::string, Command*> registry_;
};

}  // namespace objstore
