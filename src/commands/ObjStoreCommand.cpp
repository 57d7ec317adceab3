// ObjStoreCommand and RawObjectStoreCommand.
#include "commands/ObjStoreCommand.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  const auto nameEndsAt = [&](size_t d) {
    return d >= kD && d + 1 < all.size() && all[d + 1] == '=' && std::memcmp(begin + d - kD, kName.data(), kD) == 0;
  };
  size_t value = std::string_view::npos;
#if defined(__SSE2__)
  // The name is usually near the start: its capital D and any zero byte in front of it are
  // looked for in one pass of 16 bytes at a time, where two searches would each pay a call.
  const __m128i capitalD = _mm_set1_epi8('D');
  const __m128i zero = _mm_setzero_si128();
  size_t from = 0;
  for (; from + 16 <= all.size() && value == std::string_view::npos; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, capitalD), _mm_cmpeq_epi8(chunk, zero))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = from + static_cast<size_t>(__builtin_ctz(hits));
      if (begin[at] == '\0') return 0;
      if (nameEndsAt(at)) {
        value = at + 2;
        break;
      }
    }
  }
  // The last few bytes one by one.
  for (size_t at = from; at < all.size() && value == std::string_view::npos; ++at) {
    if (begin[at] == '\0') return 0;
    if (begin[at] == 'D' && nameEndsAt(at)) value = at + 2;
  }
  if (value == std::string_view::npos) return 0;
#else
  for (size_t d = all.find('D', kD); d != std::string_view::npos && d + 1 < all.size(); d = all.find('D', d + 1)) {
    if (nameEndsAt(d)) {
      value = d + 2;
      break;
    }
  }
  if (value == std::string_view::npos) return 0;
  // The identifier is usually near the start: only the text in front of it is looked at
  // for a zero byte, not the whole message.
  if (std::memchr(begin, '\0', value) != nullptr) return 0;
#endif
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

namespace {

// The name as a constant: a command is named from it without a copy of unknown length.
constexpr std::string_view kRawName = "rawData";

}  // namespace

const std::string& RawObjectStoreCommand::registeredName() {
  static const std::string name{kRawName};
  return name;
}

// None of them registers itself: a command the host holds must not become the prototype of
// a manager it outlives (the module context registers its own).
RawObjectStoreCommand::RawObjectStoreCommand(std::string_view text) : ObjStoreCommand(text) {
  setName(std::string(kRawName));
}

RawObjectStoreCommand::RawObjectStoreCommand(FromTags from, const TagStarts& tags) : ObjStoreCommand(from, tags) {
  setName(std::string(kRawName));
}

RawObjectStoreCommand::RawObjectStoreCommand(FromTrailing from, std::string_view hex, bool& digits)
    : ObjStoreCommand(from, hex, digits) {
  setName(std::string(kRawName));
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
