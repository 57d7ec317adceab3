// ObjectStoreCommandManager: the module's command factory. Commands are made by the
// prototype the "CommandName" property names, else by the "rawData" prototype from the
// "Data" property, else a NullCommand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "objstore/CommandManager.h"

namespace objstore {

class ObjectStoreCommandManager : public CommandManager {
 public:
  ObjectStoreCommandManager() = default;
  ~ObjectStoreCommandManager() override;

  Command* createFromData(const Data& bytes) override;
  Command* createCommand(const Text& text) override;
  int32_t getCommandList(const Text& text, CommandList& commands) override;

  // The start-up prototype takes its name whoever held it before (a command the host
  // registered while the module was stopped); raises std::bad_alloc and registers nothing
  // when there is no room.
  void registerPrototype(Command* prototype);

 private:
  // What createCommand makes of text that ends with its "Data" value, trailing, when that is
  // a raw-data command; null when it may be anything else.
  Command* createRawFromTrailing(std::string_view text, std::string_view trailing);
  // Whether "rawData" is registered to a prototype of our own raw-data class. Most texts ask
  // only that: the answer is kept with the registrations' generation it was found under, in
  // one word, so that threads creating at once never see half of another's.
  bool rawIsOwn();

  std::atomic<uint32_t> rawIsOwnAt_{0};  // the generation "rawData" was last found to be ours
};

}  // namespace objstore
