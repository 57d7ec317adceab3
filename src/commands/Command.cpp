// Command: the command base with the defaults of every slot.
#include "objstore/Command.h"

#include <cstring>

#include "commands/NoThrow.h"
#include "commands/PropertyText.h"
#include "platform/ErrorCodes.h"
#include "plugin/Registrations.h"

namespace objstore {

// Zero bytes of fill 0xFF: an empty buffer.
Command::Command() = default;

Command::Command(const Data& data) : Data(data) {}

Command::Command(const uint8_t* bytes, uint32_t count) : Data(bytes, count) {}

Command::Command(std::string_view text) {
  // The decoded value can never be longer than half the text, so it is decoded straight
  // into a buffer of exactly its size, which the decoder fills whole.
  PropertyText::decodeByteArray(TagStarts(text), PropertyText::kDataDescriptor, kMaxBytes,
                                [this](size_t count) { return resetBufferUnset(static_cast<uint32_t>(count)); });
}

// A prototype that goes leaves no registry pointing at it.
Command::~Command() { registrations::forgetCommand(this); }

void Command::append(const uint8_t* bytes, uint32_t count) {
  answerWithoutThrowing(false, [&] {
    Data::append(bytes, count);
    return true;
  });
}

int32_t Command::appendData(const Data& other) {
  return answerWithoutThrowing(int32_t{-1}, [&] { return Data::appendData(other); });
}

bool Command::matches(const Data& other) const {
  const uint32_t count = size();
  if (other.size() != count) return false;
  return count == 0 || std::memcmp(other.data(), data(), count) == 0;
}

bool Command::differs(const Data& other) const { return !matches(other); }

Command* Command::create(const Text& text) const {
  return answerWithoutThrowing<Command*>(nullptr, [&] { return new Command(text); });
}

bool Command::isResponse(const Data& received) const { return false; }

int32_t Command::reserved17(int32_t value) { return 1; }

int32_t Command::reserved18() { return 1; }

bool Command::reserved19() { return false; }

bool Command::isValid() const { return false; }

bool Command::reserved21() { return false; }

bool Command::reserved22(int32_t value) { return false; }

bool Command::reserved23() { return false; }

bool Command::reserved24(int32_t value) { return false; }

void Command::reserved25(int32_t value) {}

}  // namespace objstore
