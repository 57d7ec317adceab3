// Property text from a host is outside input: createCommand, the command's bytes, its kind
// and request identifier (against the rules written out plainly here) and its answer test
// must hold for any text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"
#include "objstore/Data.h"
#include "plugin/ObjectStoreCommandManager.h"
#include "plugin/ObjectStorePacketManager.h"
#include "plugin/Singletons.h"

namespace {

// The element value as the property-text rules put it, written plainly: the first opening
// tag and the first closing tag, else the first open form with attributes and the first ">"
// behind it. A closing tag in front of where the value begins leaves the value undefined
// (ours then looks for a closing tag behind it): such text is not judged.
enum class Found { kNo, kYes, kUndefined };
Found elementValue(const std::string& text, const std::string& name, std::string* value = nullptr) {
  const size_t close = text.find("</" + name + ">");
  if (close == std::string::npos) return Found::kNo;
  const std::string open = "<" + name + ">";
  size_t begin = text.find(open);
  if (begin != std::string::npos) {
    begin += open.size();
  } else {
    const size_t form = text.find("<" + name + " ");
    if (form == std::string::npos) return Found::kNo;
    const size_t gt = text.find('>', form);
    if (gt == std::string::npos) return Found::kNo;
    begin = gt + 1;
  }
  if (begin > close) return Found::kUndefined;
  if (value) *value = text.substr(begin, close - begin);
  return Found::kYes;
}

// The request identifier found the plain way, independently of ours: in a zeroed buffer longer than the
// bytes, the first "requestID=" of the zero-terminated text, one more character skipped,
// the text up to the next double quote read as strtoul of a 32-bit C library would.
uint32_t plainRequestId(const uint8_t* bytes, size_t count) {
  std::vector<char> scratch(count + 2, '\0');
  if (count) std::memcpy(scratch.data(), bytes, count);
  const char* name = std::strstr(scratch.data(), "requestID=");
  if (!name) return 0;
  const char* start = name + std::strlen("requestID=") + 1;
  if (start >= scratch.data() + count) return 0;  // past the bytes: no closing quote
  const char* quote = std::strchr(start, '"');
  if (!quote) return 0;
  const std::string digits(start, quote);
  const char* p = digits.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  errno = 0;
  const unsigned long long value = std::strtoull(p, nullptr, 10);
  if (errno == ERANGE || value > UINT32_MAX) return UINT32_MAX;
  return negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

objstore::ObjectStoreCommandManager& manager() {
  // The raw-data prototype registered as at start-up; logging stays off (no logger).
  static objstore::RawObjectStoreCommand prototype("");
  static objstore::ObjectStoreCommandManager* commands = [] {
    objstore::ObjectStoreCommandManager* manager = objstore::commandManagerInstance();
    manager->registerPrototype(&prototype);
    return manager;
  }();
  return *commands;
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
  // Its kind and request identifier, by the rules written plainly: only "rawData" is
  // registered, so a CommandName of that name or a Data property that reads as a byte array
  // makes the raw-data command, anything else the command that does nothing.
  std::string name;
  const Found named = elementValue(text, "CommandName", &name), value = elementValue(text, "Data");
  auto* made = dynamic_cast<objstore::RawObjectStoreCommand*>(command);
  if (named != Found::kUndefined && value != Found::kUndefined) {
    const bool raw = (named == Found::kYes && name == "rawData") || value == Found::kYes;
    if (raw != (made != nullptr)) __builtin_trap();
    if (!raw && dynamic_cast<objstore::NullCommand*>(command) == nullptr) __builtin_trap();
  }
  if (made && made->requestID() != plainRequestId(command->data(), command->size())) __builtin_trap();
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
