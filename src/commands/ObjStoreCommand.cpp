// ObjStoreCommand and RawObjectStoreCommand.
#include "commands/ObjStoreCommand.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "capture/Capture.h"
#include "commands/HexDecoderX86.h"
#include "commands/NoThrow.h"
#include "commands/PropertyText.h"
#include "elements/ResponseSummary.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"
#include "platform/CpuFeatures.h"

#if OBJSTORE_HEX_X86 && !defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace objstore {

namespace {

// The request identifier of a message: the first "requestID=" is skipped with one more
// character (the opening quote, whatever it is), and the characters up to the next double
// quote are read as an unsigned decimal. The bytes are read as the zero-terminated text they
// were decoded into: a zero byte ends the search for the name and for the closing quote,
// and only the skipped character may be one. Without a closing quote the identifier is 0.

constexpr std::string_view kName = "requestID";
constexpr size_t kD = kName.size() - 1;  // where the name's capital D is
constexpr size_t kNoName = std::string_view::npos;

// Whether the capital D at d ends the first "requestID" of the count bytes, with '=' after.
inline bool nameEndsAt(const char* begin, size_t count, size_t d) {
  return d >= kD && d + 1 < count && begin[d + 1] == '=' && std::memcmp(begin + d - kD, kName.data(), kD) == 0;
}

// The bytes from "from" on one by one: where the value after the name starts, kNoName
// without a name, 0 for a zero byte in front of it (no value can start there).
size_t findNameByBytes(const char* begin, size_t count, size_t from) {
  for (size_t at = from; at < count; ++at) {
    if (begin[at] == '\0') return 0;
    if (begin[at] == 'D' && nameEndsAt(begin, count, at)) return at + 2;
  }
  return kNoName;
}

// The same over all of them. The first "requestID=" is found by its capital D and the '='
// after it: the '=' of a message are a few, its first capital D is mostly the name's own.
size_t findName(const char* begin, size_t count) {
#if defined(__SSE2__)
  // The name is usually near the start: a capital D followed by '=', and any zero byte in
  // front of it, are looked for in one pass of 16 bytes at a time (two loads a byte apart),
  // where two searches would each pay a call and a lone D would stop the pass.
  const __m128i capitalD = _mm_set1_epi8('D');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i zero = _mm_setzero_si128();
  size_t from = 0;
  for (; from + 17 <= count; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from + 1));
    const __m128i named = _mm_and_si128(_mm_cmpeq_epi8(chunk, capitalD), _mm_cmpeq_epi8(next, equals));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(named, _mm_cmpeq_epi8(chunk, zero))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = from + static_cast<size_t>(__builtin_ctz(hits));
      if (begin[at] == '\0') return 0;
      if (nameEndsAt(begin, count, at)) return at + 2;
    }
  }
  return findNameByBytes(begin, count, from);
#else
  const std::string_view all(begin, count);
  for (size_t d = all.find('D', kD); d != std::string_view::npos && d + 1 < count; d = all.find('D', d + 1)) {
    if (nameEndsAt(begin, count, d)) {
      // The identifier is usually near the start: only the text in front of it is looked
      // at for a zero byte, not the whole message.
      return std::memchr(begin, '\0', d) != nullptr ? 0 : d + 2;
    }
  }
  return kNoName;
#endif
}

// The identifier after the name, the value found starting at "value".
uint32_t readIdentifier(const char* begin, size_t count, size_t value) {
  const std::string_view all(begin, count);
  const size_t start = value + 1;  // past the opening quote, whatever it is
  if (value == 0 || value == kNoName || start >= count) return 0;
  // Mostly a few digits and the closing quote: read as they are found, with what
  // readUnsigned32 would answer for them.
  {
    static constexpr size_t kFewDigits = 9;  // too few to overflow
    const size_t last = std::min(count, start + kFewDigits);
    uint32_t digits = 0;
    size_t at = start;
    for (; at < last; ++at) {
      const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(all[at]) - '0');
      if (digit > 9) break;
      digits = digits * 10 + digit;
    }
    if (at > start && at < count && all[at] == '"') return digits;
  }
  // An identifier is a few digits: its closing quote is looked for byte by byte first.
  static constexpr size_t kShort = 24;
  const size_t near = std::min(count, start + kShort);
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

uint32_t findRequestId(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return 0;
  const char* begin = reinterpret_cast<const char*>(bytes);
  return readIdentifier(begin, count, findName(begin, count));
}

// The same for bytes just decoded from hex, every pair of which was two digits. The message
// is read in the digits, which were read long ago, not in the bytes just written: a load of
// bytes whose stores are still in flight waits for them. A byte is 'D' only as "44", '='
// only as "3D" or "3d", zero only as "00", a decimal digit only as '3' and that digit, the
// double quote only as "22", and the name in front of the D only as "7265717565737449": whole
// pairs are compared. Whatever else follows the name is read in the bytes.
#if OBJSTORE_HEX_X86
// Each 16-bit lane of pair(high, low) holds the two characters high, low.
__attribute__((target("sse2"), always_inline)) inline __m128i pair(char high, char low) {
  return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint8_t>(high) | static_cast<uint8_t>(low) << 8));
}

// Of the eight pairs at p: all ones for each that is a zero byte, or a 'D' with '=' after.
__attribute__((target("sse2"), always_inline)) inline __m128i marks(const char* p) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  const __m128i equal = _mm_or_si128(_mm_cmpeq_epi16(next, pair('3', 'D')), _mm_cmpeq_epi16(next, pair('3', 'd')));
  return _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi16(chunk, pair('4', '4')), equal),
                      _mm_cmpeq_epi16(chunk, pair('0', '0')));
}

// The identifier after the name whose D is at "at": digits and a closing quote are read in
// the digits, anything else as the bytes say.
uint32_t identifierAfter(const char* digits, const char* begin, size_t count, size_t at) {
  const size_t start = at + 3;  // past '=' and the opening quote, whatever it is
  static constexpr size_t kFewDigits = 9;  // too few to overflow
  const size_t last = std::min<size_t>(count, start + kFewDigits);
  uint32_t value = 0;
  size_t k = start;
  for (; k < last && digits[2 * k] == '3'; ++k) {
    const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(digits[2 * k + 1]) - '0');
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (k > start && k < count && digits[2 * k] == '2' && digits[2 * k + 1] == '2') return value;
  return readIdentifier(begin, count, at + 2);
}

__attribute__((target("sse2"))) uint32_t findInDigitsBySse2(const char* digits, const char* begin, size_t count) {
  static constexpr std::string_view kNameDigits = "7265717565737449";  // "requestI"
  static_assert(kNameDigits.size() == 2 * kD);
  // Sixteen bytes a step (and the pair after them for the '='), then eight: a bit a byte.
  size_t from = 0;
  for (;;) {
    unsigned hits = 0;
    size_t step = 16;
    if (from + 17 <= count) {
      hits = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_packs_epi16(marks(digits + 2 * from), marks(digits + 2 * from + 16))));
    } else if (from + 9 <= count) {
      hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(marks(digits + 2 * from), _mm_setzero_si128())));
      step = 8;
    } else {
      break;
    }
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = from + static_cast<size_t>(__builtin_ctz(hits));
      if (digits[2 * at] == '0') return 0;  // "00": a zero byte
      if (at >= kD && std::memcmp(digits + 2 * (at - kD), kNameDigits.data(), kNameDigits.size()) == 0)
        return identifierAfter(digits, begin, count, at);
    }
    from += step;
  }
  return readIdentifier(begin, count, findNameByBytes(begin, count, from));
}
#endif

uint32_t findRequestIdFromDigits(std::string_view hex, const uint8_t* bytes, uint32_t count) {
#if OBJSTORE_HEX_X86
  if (bytes == nullptr || count == 0) return 0;
#if !defined(__SSE2__)
  // A build that may run without SSE2 asks the processor.
  if (!platform::cpuFeatures().sse2) return findRequestId(bytes, count);
#endif
  return findInDigitsBySse2(hex.data(), reinterpret_cast<const char*>(bytes), count);
#else
  return findRequestId(bytes, count);
#endif
}

}  // namespace

ObjStoreCommand::ObjStoreCommand(const Data& data) : Command(data) {}

ObjStoreCommand::ObjStoreCommand(const uint8_t* bytes, uint32_t count) : Command(bytes, count) {}

ObjStoreCommand::ObjStoreCommand(std::string_view text) : Command(text) {
  // Command(text) holds exactly the decoded "Data" property (or nothing): decoding it a
  // second time would give the same bytes.
  requestID_ = findRequestId(data(), size());
}

ObjStoreCommand::ObjStoreCommand(FromTags, const TagStarts& tags, Named named) : Command(named) {
  // As Command(text) decodes the value it finds; the caller has tried the value that ends
  // the text already.
  std::string_view hex;
  if (PropertyText::findByteArray(tags, PropertyText::kDataDescriptor, hex) == 0 && hex.size() / 2 <= kMaxBytes)
    PropertyText::decodeHex(hex, resetBufferUnset(static_cast<uint32_t>(hex.size() / 2)));
  requestID_ = findRequestId(data(), size());
}

ObjStoreCommand::ObjStoreCommand(FromTrailing, std::string_view hex, bool& digits, Named named) : Command(named) {
  digits = hex.size() / 2 <= kMaxBytes &&
           PropertyText::decodeDigits(hex, resetBufferUnset(static_cast<uint32_t>(hex.size() / 2)));
  if (digits) requestID_ = findRequestIdFromDigits(hex, data(), size());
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

RawObjectStoreCommand::RawObjectStoreCommand(FromTags from, const TagStarts& tags)
    : ObjStoreCommand(from, tags, Named{kRawName}) {}

RawObjectStoreCommand::RawObjectStoreCommand(FromTrailing from, std::string_view hex, bool& digits)
    : ObjStoreCommand(from, hex, digits, Named{kRawName}) {}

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
