// The summary of a received object-store message: its kind, the request it answers and, for
// a response, the result as text. Carries the one recovery for messages Expat rejects: a
// second attempt with control and non-ASCII bytes inside string values escaped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "elements/Element.h"

namespace objstore {

enum class MessageType : int32_t {
  kNotAMessage = 0,  // too short, no "<?", above 64 KiB, or rejected even after the retry
  kResponse = 1,
  kOther = 2,  // a method, an unknown messageType, or no envelope at all
  kException = 3,
};

// Messages longer than this are refused before anything is copied or parsed.
inline constexpr uint32_t kMaxMessageLength = 0x10000;

// The result of parseMessage: owns the envelope, which is null for a well-formed document
// without one.
struct EnvelopeHolder {
  std::unique_ptr<Element> root;
};

// type, and identifier from the envelope's "requestID" (read as a 32-bit strtoul, base 10)
// for responses and exceptions; result for responses. Not a message: type 0 and identifier
// 0. A method leaves identifier and result alone, an exception leaves result alone. An
// "IntegerElem" that StringToi rejects raises its Win32Exception.
void summarizeMessage(const uint8_t* bytes, uint32_t length, MessageType& type, uint32_t& identifier,
                      std::string& result);
// The same without the result, for callers that only ask whose answer a message is.
void summarizeMessage(const uint8_t* bytes, uint32_t length, MessageType& type, uint32_t& identifier);

// The summary of a message already read with parseMessage (holder as it returned): what
// summarizeMessage answers for the same bytes, read from the tree. result is null when the
// caller does not want it.
void summarizeEnvelope(const std::optional<EnvelopeHolder>& holder, MessageType& type, uint32_t& identifier,
                       std::string* result);

// The envelope of text; none when Expat rejects it, also after escaping string contents
// (tried only when the text holds a byte below 0x20 or of 0x80 and above).
std::optional<EnvelopeHolder> parseMessage(std::string_view text);

// stringValue of the envelope's child key; empty when there is no envelope, no such child,
// or the child has no string value.
std::string getStringField(const std::optional<EnvelopeHolder>& holder, const std::string& key);

// Escapes the contents of every "<StringElem>...</StringElem>" with escapeBytes; the text
// ends at its first zero byte.
void escapeStringElemText(std::string& text);

// Every byte below 0x20 or of 0x80 and above becomes "@@#" + its decimal value + ";".
std::string escapeBytes(std::string_view content);

// strtoul with base 10 as a 32-bit C library has it: blanks, a sign, digits; overflow gives
// 0xFFFFFFFF, a minus sign negates, no digits give 0.
uint32_t readUnsigned32(std::string_view text);

}  // namespace objstore
