// Reading and writing properties of property text by descriptor.
#include "commands/PropertyText.h"

#include "commands/HexDecoder.h"
#include "platform/ErrorCodes.h"

namespace objstore {

namespace {

constexpr size_t npos = std::string_view::npos;

// "<" + name + ">", "<" + name + " " or "</" + name + ">"; short names stay in the
// string's own storage.
std::string tag(std::string_view lead, std::string_view name, char end) {
  std::string result;
  result.reserve(lead.size() + name.size() + 1);
  result.append(lead).append(name).push_back(end);
  return result;
}

// Where the first "<name>...</name>" starts and where its closing tag starts, searched
// from the start of text. The closing tag is looked for behind the opening one, so a stray
// closing tag in front of it does not hide the element.
bool findElement(std::string_view text, std::string_view name, size_t& open, size_t& valueBegin,
                 size_t& close) {
  const std::string opening = tag("<", name, '>');
  open = text.find(opening);
  if (open == npos) return false;
  valueBegin = open + opening.size();
  close = text.find(tag("</", name, '>'), valueBegin);
  return close != npos;
}

bool descriptorElementIs(std::string_view descriptor, std::string_view name, std::string_view expected) {
  std::string_view value;
  return PropertyText::elementValue(descriptor, name, value) && value == expected;
}

}  // namespace

bool PropertyText::elementValue(std::string_view text, std::string_view name, std::string_view& value) {
  return elementValue(TagStarts(text), name, value);
}

namespace {

// The tags an element is searched by, made once for the properties every command reads.
struct ElementTags {
  ElementTags() = default;
  explicit ElementTags(std::string_view name) : lead("<"), closing(tag("</", name, '>')), name(name) {
    lead.append(name);
  }
  std::string lead;     // "<name", which both forms of the opening tag start with
  std::string closing;  // "</name>"
  std::string_view name;
};

// Where the first "<name>" and the first "<name " before it start (npos for none), found in
// one walk over the places where "<name" starts: text without the property, and host text
// is mostly one long hex value, is read once instead of once a form.
void findOpenings(const TagStarts& tags, std::string_view lead, size_t& plain, size_t& attributed) {
  const std::string_view text = tags.text();
  plain = npos;
  attributed = npos;
  for (size_t at = tags.find(lead, 0); at != npos; at = tags.find(lead, at + 1)) {
    const size_t next = at + lead.size();
    if (next >= text.size()) break;
    if (text[next] == '>') {
      plain = at;
      break;
    }
    if (text[next] == ' ' && attributed == npos) attributed = at;
  }
}

bool findElement(const TagStarts& tags, const ElementTags& element, std::string_view& value) {
  const std::string_view text = tags.text();
  size_t plain = npos, attributed = npos;
  findOpenings(tags, element.lead, plain, attributed);
  if (plain != npos) {
    const size_t valueBegin = plain + element.lead.size() + 1;
    const size_t close = tags.find(element.closing, valueBegin);
    if (close != npos) {
      value = text.substr(valueBegin, close - valueBegin);
      return true;
    }
    // No closing tag behind it: the first tag with attributes may still lie further on.
    if (attributed == npos) attributed = tags.find(tag("<", element.name, ' '), plain);
  }
  // An opening tag with attributes: the value starts behind the ">" that ends it.
  if (attributed == npos) return false;
  const size_t end = text.find('>', attributed);
  if (end == npos) return false;
  const size_t close = tags.find(element.closing, end + 1);
  if (close == npos) return false;
  value = text.substr(end + 1, close - end - 1);
  return true;
}

bool findTrailingElement(const TagStarts& tags, const ElementTags& element, std::string_view& value) {
  const std::string_view text = tags.text();
  const std::string_view closing = element.closing;
  if (text.size() < closing.size() || text.substr(text.size() - closing.size()) != closing) return false;
  size_t plain = npos, attributed = npos;
  findOpenings(tags, element.lead, plain, attributed);
  if (plain == npos) return false;
  const size_t valueBegin = plain + element.lead.size() + 1;
  const size_t close = text.size() - closing.size();
  if (close < valueBegin) return false;
  value = text.substr(valueBegin, close - valueBegin);
  return true;
}

}  // namespace

bool PropertyText::elementValue(const TagStarts& tags, std::string_view name, std::string_view& value) {
  return findElement(tags, ElementTags(name), value);
}

bool PropertyText::trailingElementValue(const TagStarts& tags, std::string_view name, std::string_view& value) {
  return findTrailingElement(tags, ElementTags(name), value);
}

void PropertyText::setElement(std::string& text, std::string_view name, std::string_view value) {
  if (name.empty()) return;
  // Built before text changes: name and value may be views into it.
  const std::string closing = tag("</", name, '>');
  std::string element = tag("<", name, '>');
  element.append(value).append(closing);
  size_t open = 0, valueBegin = 0, close = 0;
  if (findElement(text, name, open, valueBegin, close)) text.erase(open, close + closing.size() - open);
  text.append(element);
}

bool PropertyText::isString(std::string_view descriptor) { return descriptorElementIs(descriptor, "Type", "String"); }

bool PropertyText::isByteArray(std::string_view descriptor) {
  return descriptorElementIs(descriptor, "Type", "ByteArray");
}

bool PropertyText::isWriteable(std::string_view descriptor) {
  return descriptorElementIs(descriptor, "Access", "Writeable");
}

namespace {

// What a descriptor says. name is a view into the descriptor.
struct Descriptor {
  bool named = false;
  std::string_view name;
  bool string = false;
  bool byteArray = false;
  bool writeable = false;
  ElementTags element;  // the named element's tags, when it is named
};

Descriptor read(std::string_view descriptor) {
  Descriptor d;
  d.named = PropertyText::elementValue(descriptor, "Name", d.name);
  d.string = PropertyText::isString(descriptor);
  d.byteArray = PropertyText::isByteArray(descriptor);
  d.writeable = PropertyText::isWriteable(descriptor);
  if (d.named) d.element = ElementTags(d.name);
  return d;
}

// The two descriptors every command is built with are read once; any other is read into
// other.
const Descriptor& describe(std::string_view descriptor, Descriptor& other) {
  static const Descriptor commandName = read(PropertyText::kCommandNameDescriptor);
  static const Descriptor data = read(PropertyText::kDataDescriptor);
  // Our own callers pass the constants themselves: known by their address before their text.
  const auto is = [descriptor](std::string_view known) {
    return (descriptor.data() == known.data() && descriptor.size() == known.size()) || descriptor == known;
  };
  if (is(PropertyText::kCommandNameDescriptor)) return commandName;
  if (is(PropertyText::kDataDescriptor)) return data;
  other = read(descriptor);
  return other;
}

int32_t findValue(const TagStarts& text, const Descriptor& d, std::string_view& value) {
  if (!d.named || !findElement(text, d.element, value)) return platform::kErrorNotFound;
  return platform::kErrorSuccess;
}

}  // namespace

int32_t PropertyText::getValue(std::string_view text, std::string_view descriptor, std::string& value) {
  std::string_view found;
  Descriptor other;
  const int32_t rc = findValue(TagStarts(text), describe(descriptor, other), found);
  if (rc == platform::kErrorSuccess) value.assign(found);
  return rc;
}

int32_t PropertyText::getString(std::string_view text, std::string_view descriptor, std::string& value) {
  return getString(TagStarts(text), descriptor, value);
}

int32_t PropertyText::getString(const TagStarts& text, std::string_view descriptor, std::string& value) {
  Descriptor other;
  const Descriptor& d = describe(descriptor, other);
  if (!d.string) return platform::kErrorDatatypeMismatch;
  std::string_view found;
  const int32_t rc = findValue(text, d, found);
  if (rc == platform::kErrorSuccess) value.assign(found);
  return rc;
}

int32_t PropertyText::findByteArray(std::string_view text, std::string_view descriptor, std::string_view& hex) {
  return findByteArray(TagStarts(text), descriptor, hex);
}

int32_t PropertyText::findByteArray(const TagStarts& text, std::string_view descriptor, std::string_view& hex) {
  Descriptor other;
  const Descriptor& d = describe(descriptor, other);
  if (!d.byteArray) return platform::kErrorDatatypeMismatch;
  return findValue(text, d, hex);
}

int32_t PropertyText::findTrailingByteArray(const TagStarts& text, std::string_view descriptor,
                                            std::string_view& hex) {
  Descriptor other;
  const Descriptor& d = describe(descriptor, other);
  if (!d.byteArray) return platform::kErrorDatatypeMismatch;
  if (!d.named || !findTrailingElement(text, d.element, hex)) return platform::kErrorNotFound;
  return platform::kErrorSuccess;
}

int32_t PropertyText::getByteArray(std::string_view text, std::string_view descriptor, uint8_t* buffer,
                                   uint32_t capacity, uint32_t& length) {
  length = 0;
  std::string_view hex;
  const int32_t rc = findByteArray(text, descriptor, hex);
  if (rc != platform::kErrorSuccess) return rc;
  const size_t count = hex.size() / 2;
  length = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
  if (count > capacity) return platform::kErrorInsufficientBuffer;
  decodeHex(hex, buffer);
  return platform::kErrorSuccess;
}

bool PropertyText::decodeHex(std::string_view hex, uint8_t* out) {
  return hex::bestDecoder()(reinterpret_cast<const unsigned char*>(hex.data()), out, hex.size() / 2);
}

bool PropertyText::decodeDigits(std::string_view hex, uint8_t* out) {
  const bool pairs = decodeHex(hex, out);
  return pairs && (hex.size() % 2 == 0 || hex::isDigit(static_cast<unsigned char>(hex.back())));
}

int32_t PropertyText::setString(std::string& text, std::string_view descriptor, std::string_view value) {
  Descriptor other;
  const Descriptor& d = describe(descriptor, other);
  if (!d.writeable || !d.string) return platform::kErrorDatatypeMismatch;
  if (!d.named) return platform::kErrorInternalError;
  setElement(text, d.name, value);
  return platform::kErrorSuccess;
}

}  // namespace objstore
