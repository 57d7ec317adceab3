// summarizeMessage, parseMessage and the escape retry.
#include "elements/ResponseSummary.h"

#include <cstdio>

#include "elements/DataElems.h"
#include "elements/ListElem.h"
#include "elements/MapElem.h"
#include "elements/MessageParser.h"
#include "elements/TreeWalk.h"
#include "system/Exception.h"

namespace objstore {

namespace {

bool needsEscape(unsigned char byte) { return byte < 0x20 || byte >= 0x80; }

bool holdsEscapableByte(std::string_view text) {
  for (char c : text) {
    if (needsEscape(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

bool isCBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The string value of an element as getStringField reads it, without the cost of an
// exception for the classes whose stringValue is known to fail (a container result is
// common). Other classes are asked and may still raise.
struct FieldText final : ElementVisitor {
  std::string text;
  bool known = false;
  void visitElement(Element&) override {}
  void visitMap(MapElem&) override { known = true; }
  void visitList(ListElem&) override { known = true; }
  void visitBinary(BinaryElem&) override { known = true; }
  void visitInteger(IntegerElem& e) override { take(e); }
  void visitBoolean(BooleanElem& e) override { take(e); }
  void visitDouble(DoubleElem& e) override { take(e); }
  void visitString(StringElem& e) override { take(e); }
  void visitNull(NullElem& e) override { take(e); }
  void take(Element& e) {
    text = e.stringValue();
    known = true;
  }
};

// The envelope's child under key, or null; a MapElem envelope is searched without raising.
Element* fieldOf(Element& root, const std::string& key) {
  detail::ContainerOf probe;
  root.accept(probe);
  if (probe.map && !probe.map->hasChild(key)) return nullptr;
  return root.getChild(key);
}

}  // namespace

uint32_t readUnsigned32(std::string_view text) {
  // What identifiers mostly are, digits alone and too few to overflow, read without the
  // general rules' tests.
  if (!text.empty() && text.size() <= 9) {
    uint32_t digits = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(text[i]) - '0');
      if (digit > 9) break;
      digits = digits * 10 + digit;
    }
    if (i == text.size()) return digits;
  }
  // Read as the zero-terminated text it would be: a zero byte ends it like its end does.
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && isCBlank(*p)) ++p;
  bool negative = false;
  if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t value = 0;
  bool overflow = false;
  bool digits = false;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (!digits) return 0;
  if (overflow) return UINT32_MAX;
  const auto magnitude = static_cast<uint32_t>(value);
  return negative ? 0u - magnitude : magnitude;
}

std::string escapeBytes(std::string_view content) {
  std::string escaped;
  escaped.reserve(content.size());
  for (char c : content) {
    const auto byte = static_cast<unsigned char>(c);
    if (!needsEscape(byte)) {
      escaped += c;
      continue;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "@@#%d;", static_cast<int>(byte));
    escaped += buffer;
  }
  return escaped;
}

void escapeStringElemText(std::string& text) {
  static constexpr std::string_view kOpen = "<StringElem>";
  static constexpr std::string_view kClose = "</StringElem>";
  const std::string_view whole(text.c_str());  // up to the first zero byte
  std::string output;
  output.reserve(whole.size());
  size_t rest = 0;
  for (;;) {
    const size_t open = whole.find(kOpen, rest);
    if (open == std::string_view::npos) {
      output.append(whole.substr(rest));
      break;
    }
    const size_t content = open + kOpen.size();
    output.append(whole.substr(rest, content - rest));
    const size_t close = whole.find(kClose, content);
    if (close == std::string_view::npos) {
      output.append(whole.substr(content));
      break;
    }
    rest = close + kClose.size();
    output += escapeBytes(whole.substr(content, rest - content));
  }
  text = std::move(output);
}

namespace {

// One parse of text by read (text, length → 0 on success), and the escape retry when it
// fails on a text that holds an escapable byte.
template <class Read>
bool readWithEscapeRetry(std::string_view text, Read read) {
  if (read(text.data(), text.size()) == 0) return true;
  if (!holdsEscapableByte(text)) return false;
  std::string escaped(text);
  escapeStringElemText(escaped);
  return read(escaped.data(), escaped.size()) == 0;
}

// The string value of a field as getStringField reads it.
std::string textOf(Element& child) {
  FieldText field;
  child.accept(field);
  return field.known ? field.text : child.stringValue();
}

}  // namespace

std::optional<EnvelopeHolder> parseMessage(std::string_view text) {
  MessageParser parser;
  if (!readWithEscapeRetry(text, [&](const char* bytes, size_t length) { return parser.parse(bytes, length); }))
    return std::nullopt;
  return EnvelopeHolder{parser.takeRoot()};
}

std::string getStringField(const std::optional<EnvelopeHolder>& holder, const std::string& key) {
  if (!holder || !holder->root) return std::string();
  try {
    Element* child = fieldOf(*holder->root, key);
    return child ? textOf(*child) : std::string();
  } catch (const Win32Exception&) {
    return std::string();
  }
}

void summarizeEnvelope(const std::optional<EnvelopeHolder>& holder, MessageType& type, uint32_t& identifier,
                       std::string* result) {
  if (!holder) {
    type = MessageType::kNotAMessage;
    identifier = 0;
    return;
  }
  const std::string messageType = getStringField(holder, "messageType");
  if (messageType == "response") {
    type = MessageType::kResponse;
    identifier = readUnsigned32(getStringField(holder, "requestID"));
    if (result) *result = getStringField(holder, "result");
  } else if (messageType == "exception") {
    type = MessageType::kException;
    identifier = readUnsigned32(getStringField(holder, "requestID"));
  } else {
    type = MessageType::kOther;
  }
}

namespace {

// result is null when the caller does not want it.
void summarize(const uint8_t* bytes, uint32_t length, MessageType& type, uint32_t& identifier, std::string* result) {
  // The envelope's facts give what its tree would: the type from the envelope's kind, the
  // identifier from its attribute (the tree stores both after the children, so no child of
  // the same name shadows them) and the last value under "result".
  MessageParser parser;
  EnvelopeFacts facts;
  const auto readFacts = [&](const char* text, size_t size) {
    return parser.parseFacts(text, size, result != nullptr, facts);
  };
  if (!bytes || length < 2 || bytes[0] != '<' || bytes[1] != '?' || length > kMaxMessageLength ||
      !readWithEscapeRetry(std::string_view(reinterpret_cast<const char*>(bytes), length), readFacts)) {
    type = MessageType::kNotAMessage;
    identifier = 0;
    return;
  }
  switch (facts.kind) {
    case ElementKind::kResponse:
      type = MessageType::kResponse;
      identifier = readUnsigned32(facts.requestId);
      if (result) {
        try {
          *result = facts.result ? textOf(*facts.result) : std::string();
        } catch (const Win32Exception&) {
          result->clear();
        }
      }
      break;
    case ElementKind::kException:
      type = MessageType::kException;
      identifier = readUnsigned32(facts.requestId);
      break;
    default:
      type = MessageType::kOther;
      break;
  }
}

}  // namespace

void summarizeMessage(const uint8_t* bytes, uint32_t length, MessageType& type, uint32_t& identifier,
                      std::string& result) {
  summarize(bytes, length, type, identifier, &result);
}

void summarizeMessage(const uint8_t* bytes, uint32_t length, MessageType& type, uint32_t& identifier) {
  summarize(bytes, length, type, identifier, nullptr);
}

}  // namespace objstore
