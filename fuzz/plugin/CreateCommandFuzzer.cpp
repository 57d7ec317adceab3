// Property text from a host is outside input: createCommand, the command's bytes and its
// answer test must hold for any text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"
#include "objstore/Data.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"
#include "plugin/Singletons.h"

namespace {

objstore::ObjectStoreCommandManager& manager() {
  // The raw-data prototype registered as at start-up; logging stays off (no logger).
  static objstore::RawObjectStoreCommand* prototype = new objstore::RawObjectStoreCommand("");
  (void)prototype;
  return *objstore::commandManagerInstance();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  objstore::ObjectStoreCommandManager& commands = manager();
  objstore::Command* command = commands.createCommand(text);
  if (command == nullptr) __builtin_trap();
  // Whichever way createCommand took to the value (the one that ends the text, or the full
  // search), the command holds what the property reads as; text without one makes none.
  std::string_view hex;
  std::vector<uint8_t> expected;
  if (objstore::PropertyText::findByteArray(text, objstore::PropertyText::kDataDescriptor, hex) == 0) {
    expected.resize(hex.size() / 2);
    objstore::PropertyText::decodeHex(hex, expected.data());
  }
  if (command->size() != expected.size() ||
      (!expected.empty() && std::memcmp(command->data(), expected.data(), expected.size()) != 0))
    __builtin_trap();
  // The command's own bytes, echoed as an answer, and passed through the packet manager.
  objstore::Data received(command->data(), command->size()), target;
  uint32_t consumed = 0;
  objstore::ObjectStorePacketManager packets;
  if (packets.interpretPacket(received, target, &consumed) == 0 && consumed != command->size()) __builtin_trap();
  (void)command->isResponse(target);
  (void)command->isValid();
  command->advance(command->size() / 2, 1);
  commands.releaseCommand(command);

  objstore::CommandList list;
  commands.getCommandList(text.substr(0, 4096), list);
  commands.releaseCommandList(list);
  return 0;
}
