// ObjectStoreCommandManager.
#include "plugin/ObjectStoreCommandManager.h"

#include <memory>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "capture/Capture.h"
#include "commands/NoThrow.h"
#include "commands/NullCommand.h"
#include "commands/ObjStoreCommand.h"
#include "commands/PropertyText.h"
#include "commands/TagStarts.h"
#include "logging/LogScope.h"
#include "logging/Logger.h"
#include "plugin/Registrations.h"
#include "plugin/Singletons.h"

namespace objstore {

namespace {

// Text that is the "Data" element alone, as hosts mostly send it: what
// PropertyText::findTrailingByteArray finds in it is everything between the tags, and the
// front holds no other property.
bool onlyDataElement(std::string_view text, std::string_view& value) {
  static constexpr std::string_view kOpen = "<Data>";
  static constexpr std::string_view kClose = "</Data>";
  if (text.size() < kOpen.size() + kClose.size() || text.substr(0, kOpen.size()) != kOpen ||
      text.substr(text.size() - kClose.size()) != kClose)
    return false;
  value = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  return true;
}

}  // namespace

ObjectStoreCommandManager::~ObjectStoreCommandManager() = default;

Command* ObjectStoreCommandManager::createFromData(const Data& bytes) {
  return answerWithoutThrowing<Command*>(nullptr, [&] { return new ObjStoreCommand(bytes); });
}

Command* ObjectStoreCommandManager::createCommand(const Text& text) {
  Command* made = answerWithoutThrowing<Command*>(nullptr, [&]() -> Command* {
    // Host text is mostly one long hex value: both properties are looked up in one pass,
    // and text that ends with that value is read without a search through it; the commonest
    // text of all, the "Data" element alone, is known by its two ends.
    std::string_view trailing;
    const bool alone = onlyDataElement(text, trailing);
    if (alone && rawIsOwn()) {
      // What createRawFromTrailing makes of it, with no name to look for.
      bool digits = false;
      std::unique_ptr<RawObjectStoreCommand> made(
          new RawObjectStoreCommand(ObjStoreCommand::FromTrailing{}, trailing, digits));
      if (digits) return made.release();
    }
    const TagStarts tags(text);
    if (!alone && PropertyText::findTrailingByteArray(tags, PropertyText::kDataDescriptor, trailing) == 0) {
      if (Command* made = createRawFromTrailing(text, trailing)) return made;
    }
    std::string name;
    if (PropertyText::getString(tags, PropertyText::kCommandNameDescriptor, name) == 0) {
      auto it = registry_.find(name);
      if (it != registry_.end()) {
        const Command& prototype = *it->second;
        if (typeid(prototype) != typeid(RawObjectStoreCommand)) return prototype.create(text);
        // What our own prototype's create would make, from the tags found here.
        return new RawObjectStoreCommand(ObjStoreCommand::FromTags{}, tags);
      }
    }
    // A "Data" property that reads as a byte array: the raw-data prototype makes it.
    std::string_view hex;
    if (PropertyText::findByteArray(tags, PropertyText::kDataDescriptor, hex) == 0) {
      auto raw = registry_.find(RawObjectStoreCommand::registeredName());
      if (raw == registry_.end()) return new NullCommand();
      // Our own prototype would look through the text again: the tags found here are handed over.
      const Command& prototype = *raw->second;
      if (typeid(prototype) == typeid(RawObjectStoreCommand))
        return new RawObjectStoreCommand(ObjStoreCommand::FromTags{}, tags);
      return prototype.create(text);
    }
    return new NullCommand();
  });
  if (capture::enabled()) [[unlikely]]
    capture::recordCreate(text, made);
  return made;
}

Command* ObjectStoreCommandManager::createRawFromTrailing(std::string_view text, std::string_view trailing) {
  // The name is looked for in front of the value. When the value holds nothing but digits
  // (so no '<'), that is what a search of the whole text finds; decoding it tells.
  std::string name;
  auto it = registry_.end();
  const TagStarts front(text.substr(0, static_cast<size_t>(trailing.data() - text.data())));
  if (PropertyText::getString(front, PropertyText::kCommandNameDescriptor, name) == 0) it = registry_.find(name);
  if (it != registry_.end()) {
    const Command& prototype = *it->second;
    if (typeid(prototype) != typeid(RawObjectStoreCommand)) return nullptr;
  } else if (!rawIsOwn()) {
    return nullptr;
  }
  bool digits = false;
  std::unique_ptr<RawObjectStoreCommand> made(
      new RawObjectStoreCommand(ObjStoreCommand::FromTrailing{}, trailing, digits));
  if (!digits) return nullptr;
  return made.release();
}

bool ObjectStoreCommandManager::rawIsOwn() {
  const uint32_t now = registrations::generation();
  if (rawIsOwnAt_.load(std::memory_order_relaxed) == now) return true;
  auto raw = registry_.find(RawObjectStoreCommand::registeredName());
  if (raw == registry_.end()) return false;
  const Command& prototype = *raw->second;
  if (typeid(prototype) != typeid(RawObjectStoreCommand)) return false;
  rawIsOwnAt_.store(now, std::memory_order_relaxed);
  return true;
}

void ObjectStoreCommandManager::registerPrototype(Command* prototype) {
  auto slot = registry_.lower_bound(prototype->name());
  if (slot != registry_.end() && slot->first == prototype->name()) {
    if (slot->second == prototype) return;
    registrations::add(registry_, prototype);
    registrations::remove(registry_, std::exchange(slot->second, prototype));
    return;
  }
  slot = registry_.emplace_hint(slot, prototype->name(), prototype);
  try {
    registrations::add(registry_, prototype);
  } catch (...) {
    registry_.erase(slot);
    throw;
  }
}

int32_t ObjectStoreCommandManager::getCommandList(const Text& text, CommandList& commands) {
  return answerWithoutThrowing(int32_t{platform::kErrorInternalError}, [&] {
    BasicLogger* logger = nullptr;
    const bool enabled = isLogging(components::ObjInterpreter, LogLevel::L2);
    if (enabled) logger = &BasicLogger::getInstance();
    LogScope scope(logger, components::ObjInterpreter, "ObjectStoreCommandManager::doGetCommandList()",
                   LogLevel::L2, enabled);
    std::vector<std::string> names;
    names.reserve(registry_.size());
    for (const auto& entry : registry_) names.push_back(entry.first);
    for (const std::string& name : names) {
      if (enabled) scope.message(" Commandname = " + name);
      std::string copy{std::string_view(text)};
      PropertyText::setString(copy, PropertyText::kCommandNameDescriptor, name);
      Command* made = createCommand(copy);
      try {
        commands.push_back(made);
      } catch (...) {
        // No node for it: the command would be lost to the host.
        if (made) destroyCommand(made);
        throw;
      }
    }
    return int32_t{0};
  });
}

}  // namespace objstore
