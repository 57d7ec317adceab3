// ObjStoreCommand and RawObjectStoreCommand.
#include "commands/ObjStoreCommand.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "capture/Capture.h"
#include "commands/NoThrow.h"
#include "commands/PropertyText.h"
#include "elements/ResponseSummary.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"

namespace objstore {

namespace {

// The request identifier of a message: the first "requestID=" is skipped with one more
// character (the opening quote, whatever it is), and the characters up to the next double
// quote are read as an unsigned decimal. The bytes are read as the zero-terminated text they
// were decoded into: a zero byte ends the search for the name and for the closing quote,
// and only the skipped character may be one. Without a closing quote the identifier is 0.
uint32_t findRequestId(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return 0;
  const char* begin = reinterpret_cast<const char*>(bytes);
  const std::string_view all(begin, count);
  static constexpr std::string_view kName = "requestID";
  // The first "requestID=" is found by its capital D: the '=' of a message are a few, its
  // first capital D is mostly the name's own.
  static constexpr size_t kD = kName.size() - 1;
  size_t value = std::string_view::npos;
  for (size_t d = all.find('D', kD); d != std::string_view::npos && d + 1 < all.size(); d = all.find('D', d + 1)) {
    if (all[d + 1] == '=' && std::memcmp(begin + d - kD, kName.data(), kD) == 0) {
      value = d + 2;
      break;
    }
  }
  if (value == std::string_view::npos) return 0;
  // The identifier is usually near the start: only the text in front of it is looked at
  // for a zero byte, not the whole message.
  if (std::memchr(begin, '\0', value) != nullptr) return 0;
  const size_t start = value + 1;  // past the opening quote, whatever it is
  if (start >= all.size()) return 0;
  // An identifier is a few digits: its closing quote is looked for byte by byte first.
  static constexpr size_t kShort = 24;
  const size_t near = std::min(all.size(), start + kShort);
  size_t end = start;
  while (end < near && all[end] != '"' && all[end] != '\0') ++end;
  if (end == near) {
    end = all.find('"', near);
    if (end == std::string_view::npos || std::memchr(begin + near, '\0', end - near) != nullptr) return 0;
  } else if (all[end] == '\0') {
    return 0;
  }
  return readUnsigned32(all.substr(start, end - start));
}

}  // namespace

ObjStoreCommand::ObjStoreCommand(const Data& data) : Command(data) {}

ObjStoreCommand::ObjStoreCommand(const uint8_t* bytes, uint32_t count) : Command(bytes, count) {}

ObjStoreCommand::ObjStoreCommand(std::string_view text) : Command(text) {
  // Command(text) holds exactly the decoded "Data" property (or nothing): decoding it a
  // second time would give the same bytes.
  requestID_ = findRequestId(data(), size());
}

ObjStoreCommand::ObjStoreCommand(FromTags, const TagStarts& tags) {
  // As Command(text) decodes the value it finds; the caller has tried the value that ends
  // the text already.
  std::string_view hex;
  if (PropertyText::findByteArray(tags, PropertyText::kDataDescriptor, hex) == 0 && hex.size() / 2 <= kMaxBytes)
    PropertyText::decodeHex(hex, resetBufferUnset(static_cast<uint32_t>(hex.size() / 2)));
  requestID_ = findRequestId(data(), size());
}

ObjStoreCommand::ObjStoreCommand(FromTrailing, std::string_view hex, bool& digits) {
  digits = hex.size() / 2 <= kMaxBytes &&
           PropertyText::decodeDigits(hex, resetBufferUnset(static_cast<uint32_t>(hex.size() / 2)));
  if (digits) requestID_ = findRequestId(data(), size());
}

Command* ObjStoreCommand::create(const Text& text) const {
  return answerWithoutThrowing<Command*>(nullptr, [&] { return new ObjStoreCommand(text); });
}

bool ObjStoreCommand::isResponse(const Data&) const { return false; }

bool ObjStoreCommand::reserved19() { return true; }

bool ObjStoreCommand::reserved21() { return true; }

bool ObjStoreCommand::isValid() const { return hasObjectStoreHeader(data(), size()); }

bool hasObjectStoreHeader(const uint8_t* bytes, uint32_t count) {
  const bool begins = count > 0 && bytes != nullptr && bytes[0] == '<';
  if (begins && count > ObjStoreCommand::kHeaderSize) return true;
  try {
    if (isLogging(components::Interpreters, LogLevel::L8)) {
      BasicLogger::getInstance().log(components::Interpreters, LogLevel::L8,
                                     begins ? "datasize less than OBJECTSTORE_HEADER_SIZE"
                                            : "OBJECTSTORE_BEGIN not found ");
    }
  } catch (const std::exception&) {
    // Logging never fails its caller.
  } catch (const Exception&) {
  }
  return false;
}

const std::string& RawObjectStoreCommand::registeredName() {
  static const std::string name = "rawData";
  return name;
}

// None of them registers itself: a command the host holds must not become the prototype of
// a manager it outlives (the module context registers its own).
RawObjectStoreCommand::RawObjectStoreCommand(std::string_view text) : ObjStoreCommand(text) {
  setName(registeredName());
}

RawObjectStoreCommand::RawObjectStoreCommand(FromTags from, const TagStarts& tags) : ObjStoreCommand(from, tags) {
  setName(registeredName());
}

RawObjectStoreCommand::RawObjectStoreCommand(FromTrailing from, std::string_view hex, bool& digits)
    : ObjStoreCommand(from, hex, digits) {
  setName(registeredName());
}

Command* RawObjectStoreCommand::create(const Text& text) const {
  return answerWithoutThrowing<Command*>(nullptr, [&] { return new RawObjectStoreCommand(text); });
}

bool RawObjectStoreCommand::isResponse(const Data& received) const {
  // A device's answer may carry an integer that does not read: that is no answer, and the
  // exception must not reach the host.
  const bool verdict = answerWithoutThrowing(false, [&] {
    MessageType type = MessageType::kNotAMessage;
    uint32_t identifier = 0;
    summarizeMessage(received.data(), received.size(), type, identifier);
    return identifier == requestID() && (type == MessageType::kResponse || type == MessageType::kException);
  });
  if (capture::enabled()) [[unlikely]]
    capture::recordVerdict(*this, requestID(), received, verdict);
  return verdict;
}

}  // namespace objstore
