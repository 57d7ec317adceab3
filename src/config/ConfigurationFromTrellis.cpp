// ConfigurationFromTrellis. The handlers never let a C++ exception pass through Expat's C
// frames: a failure is recorded, the parser stopped, and the exception raised after the
// parser is freed.
//
// A child's text is made while the child is parsed, in one buffer, without a tree: each
// element open inside the child has a frame that knows whether its own text is still
// empty and whether a left-out white-space node is waiting to become a blank. So a file
// nested a million levels deep costs no recursion and no copying per level.
#include "config/ConfigurationFromTrellis.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/CharacterSets.h"
#include "system/Exception.h"
#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"
#include "platform/File.h"
#include "platform/TextEncoding.h"

namespace objstore {

namespace {

const char kSource[] = "ConfigurationFromTrellis";
const char kParseError[] = "ConfigurationFromTrellis::LoadConfig parse error";
constexpr size_t kNone = static_cast<size_t>(-1);

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool onlySpace(const std::string& text) {
  for (char c : text)
    if (!isXmlSpace(c)) return false;
  return true;
}

// White space off both ends, but not from the characters in [keepFrom, keepTo).
std::string trimmed(const std::string& text, size_t keepFrom = kNone, size_t keepTo = 0) {
  size_t begin = 0;
  while (begin < text.size() && begin < keepFrom && isXmlSpace(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && end > keepTo && isXmlSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The encoding name of an XML declaration at the start of text (ASCII), or empty.
std::string declarationEncoding(const std::string& text) {
  if (text.compare(0, 5, "<?xml") != 0 || text.size() < 6 || !isXmlSpace(text[5])) return std::string();
  const size_t end = text.find("?>");
  size_t at = text.find("encoding", 5);
  if (at == std::string::npos || at > end) return std::string();
  at += 8;
  while (at < text.size() && isXmlSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != '=') return std::string();
  ++at;
  while (at < text.size() && isXmlSpace(text[at])) ++at;
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::string();
  const size_t close = text.find(text[at], at + 1);
  return close == std::string::npos ? std::string() : text.substr(at + 1, close - at - 1);
}

// The first characters of a UTF-16 text that are ASCII, as ASCII: enough for its
// declaration. low is the offset of the low byte of each unit.
std::string asciiPrefix(const std::string& content, size_t from, size_t low) {
  std::string text;
  for (size_t at = from; at + 1 < content.size() && text.size() < 512; at += 2) {
    const char c = content[at + low];
    if (content[at + 1 - low] != '\0' || c == '\0' || static_cast<unsigned char>(c) >= 0x80) break;
    text += c;
  }
  return text;
}

// How the file is to be decoded, as the component decides it: the encoding to give the
// parser in place of the declaration's (null: the parser decides), or a refusal.
struct Decoding {
  const char* forced = nullptr;
  size_t unit = 1, low = 0;  // UTF-16: two bytes, the ASCII one first (LE) or second
  bool refused = false;
  std::string why;
};

Decoding decodingOf(const std::string& content, size_t start) {
  Decoding d;
  const auto at = [&](size_t i) { return i < content.size() ? static_cast<unsigned char>(content[i]) : 0x100u; };
  const bool bomLe = at(0) == 0xFF && at(1) == 0xFE, bomBe = at(0) == 0xFE && at(1) == 0xFF;
  if (bomLe || bomBe || at(0) == 0 || at(1) == 0) {
    // UTF-16: with a byte-order mark, or without one only when an XML declaration begins
    // it; the declaration may name UTF-16 or UTF-8 (the component reads the document's
    // own encoding then), or nothing.
    const bool le = bomLe || (!bomBe && at(1) == 0);
    d.unit = 2;
    d.low = le ? 0 : 1;
    const std::string head = asciiPrefix(content, bomLe || bomBe ? 2 : 0, le ? 0 : 1);
    if (!bomLe && !bomBe && head.compare(0, 5, "<?xml") != 0) {
      d.refused = true;
      d.why = "UTF-16 without a byte-order mark or an XML declaration";
      return d;
    }
    int table[256];
    const DeclaredEncoding declared = declarationEncoding(head).empty()
                                          ? DeclaredEncoding::kUtf16
                                          : declaredEncoding(declarationEncoding(head), table);
    if (declared == DeclaredEncoding::kUtf16 || declared == DeclaredEncoding::kUtf8) d.forced = le ? "UTF-16LE" : "UTF-16BE";
    return d;
  }
  // The names the component gives other spellings of: the parser is told the set itself.
  int table[256];
  const std::string name = declarationEncoding(content.substr(start, 512));
  switch (name.empty() ? DeclaredEncoding::kUtf8 : declaredEncoding(name, table)) {
    case DeclaredEncoding::kUtf8: d.forced = name.empty() ? nullptr : "UTF-8"; break;
    case DeclaredEncoding::kIsoLatin1: d.forced = "ISO-8859-1"; break;
    case DeclaredEncoding::kAscii: d.forced = "US-ASCII"; break;
    default: break;
  }
  return d;
}

// A qualified name as the component reads it: a prefix that no declaration in scope binds
// is no part of the name ("p:A" reads as "A", "a:b:c" as "b:c"); "xml" is always bound.
struct Namespaces {
  std::unordered_map<std::string, std::vector<std::string>> bindings;  // prefix: its names, innermost last
  std::vector<std::string> declared;  // the prefixes each open element declared, in order
  std::vector<size_t> marks;          // declared.size() at each open element

  const std::string* bound(const std::string& prefix) const {
    const auto it = bindings.find(prefix);
    // xmlns:p="" too: the component keeps p
    return it == bindings.end() || it->second.empty() ? nullptr : &it->second.back();
  }

  // The prefix's length, or 0 when the name has none: a colon with text on both sides.
  static size_t prefixLength(const std::string& name) {
    const size_t colon = name.find(':');
    return colon == std::string::npos || colon == 0 || colon + 1 == name.size() ? 0 : colon;
  }

  std::string resolved(const std::string& name) const {
    const size_t length = prefixLength(name);
    if (length == 0) return name;
    const std::string prefix = name.substr(0, length);
    return prefix == "xml" || bound(prefix) ? name : name.substr(length + 1);
  }

  // Opens an element: its declarations come into scope. False when two of its attributes
  // have one namespace name and one local name.
  bool open(const XML_Char** attributes) {
    marks.push_back(declared.size());
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strncmp(a[0], "xmlns:", 6) != 0) continue;
      declared.emplace_back(a[0] + 6);
      bindings[declared.back()].emplace_back(a[1]);
    }
    std::vector<std::pair<std::string, std::string>> qualified;
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      const std::string name = a[0];
      const size_t length = prefixLength(name);
      if (length == 0 || name.compare(0, 6, "xmlns:") == 0) continue;
      const std::string prefix = name.substr(0, length);
      const std::string* uri = bound(prefix);
      if (prefix == "xml") qualified.emplace_back("xml", name.substr(length + 1));
      else if (uri) qualified.emplace_back(*uri, name.substr(length + 1));
    }
    std::sort(qualified.begin(), qualified.end());
    return std::adjacent_find(qualified.begin(), qualified.end()) == qualified.end();
  }

  void close() {
    for (size_t i = marks.back(); i < declared.size(); ++i) bindings[declared[i]].pop_back();
    declared.resize(marks.back());
    marks.pop_back();
  }
};

// One element open inside a child of config.
struct Frame {
  bool empty = true;          // nothing of its text written yet
  bool spaceDropped = false;  // a left-out white-space node since the last piece
  bool blankBefore = false;   // its text, once there is some, follows a left-out node in its parent
};

struct Reader {
  XML_Parser parser = nullptr;
  int depth = 0;
  int configDepth = 0;  // depth of the config element while inside it, else 0
  bool configSeen = false;
  bool failed = false;  // out of memory in a handler
  bool inCdata = false;
  bool externalSubset = false;  // the document names an external DTD (never read)
  std::string malformed;        // what is not well-formed that the parser does not check
  std::string encodingRefused;  // the declared encoding no table was found for
  Namespaces namespaces;
  std::set<std::string> generalEntities;  // the general entities declared so far
  size_t unit = 1, low = 0;               // the code unit of the document, its ASCII byte
  std::vector<bool> preserving;  // xml:space of every open element
  std::string pending;           // character data since the last markup
  std::string cdata;
  // The child of config being read.
  std::string childName;
  std::string text;
  std::vector<Frame> frames;
  size_t cdataFrom = kNone;  // where the first CDATA section's content starts in text
  size_t cdataTo = 0;        // where the last one's ends
  std::vector<std::pair<std::string, std::string>> entries;  // in document order

  bool inConfig() const { return configDepth != 0; }
  bool inChild() const { return !frames.empty(); }
  bool preserve() const { return !preserving.empty() && preserving.back(); }

  // One piece of a child's text: a text node that is not only white space, or a CDATA
  // section (even an empty one). An empty section before any text is no text (no blank
  // follows it for left-out white space), but white space is not trimmed across it.
  void addPiece(const std::string& piece, bool isCdata) {
    Frame& inner = frames.back();
    if (isCdata && piece.empty() && inner.empty) {
      if (text.size() < cdataFrom) cdataFrom = text.size();
      if (text.size() > cdataTo) cdataTo = text.size();
      return;
    }
    if (!inner.empty) {
      if (inner.spaceDropped) text += ' ';
    } else {
      // The first piece of this element, and maybe of some around it: the outermost of
      // those says whether a blank goes first.
      size_t outer = frames.size() - 1;
      while (outer > 0 && frames[outer - 1].empty) --outer;
      if (frames[outer].blankBefore) text += ' ';
      for (size_t i = outer; i < frames.size(); ++i) frames[i].empty = false;
    }
    if (isCdata && text.size() < cdataFrom) cdataFrom = text.size();
    text += piece;
    if (isCdata && text.size() > cdataTo) cdataTo = text.size();
    inner.spaceDropped = false;
  }

  // The text node that ends at this markup.
  void flushText() {
    if (pending.empty()) return;
    if (inChild()) {
      if (!preserve() && onlySpace(pending)) frames.back().spaceDropped = true;
      else addPiece(pending, false);
    } else if (inConfig() && !onlySpace(pending)) {
      addEntry("#text", trimmed(pending));
    }
    pending.clear();
  }

  void addEntry(const std::string& name, std::string value) { entries.emplace_back(name, std::move(value)); }

  void fail(const char* what) {
    malformed = what;
    XML_StopParser(parser, XML_FALSE);
  }

  // An attribute value may name an entity no declaration read: Expat leaves it out
  // silently once a parameter entity was referred to, the component refuses it unless the
  // document names an external DTD. The start tag as written shows the references.
  bool undefinedEntityInTag() const {
    if (externalSubset) return false;
    int offset = 0, size = 0;
    const char* buffer = XML_GetInputContext(parser, &offset, &size);
    const int count = XML_GetCurrentByteCount(parser);
    if (buffer == nullptr || count <= 0 || offset + count > size) return false;
    std::string tag;
    for (int i = offset + static_cast<int>(low); i < offset + count; i += static_cast<int>(unit)) tag += buffer[i];
    static const char* const predefined[] = {"lt", "gt", "amp", "apos", "quot"};
    for (size_t at = tag.find('&'); at != std::string::npos; at = tag.find('&', at + 1)) {
      const size_t end = tag.find(';', at);
      if (end == std::string::npos || tag[at + 1] == '#') continue;
      const std::string name = tag.substr(at + 1, end - at - 1);
      if (std::find(std::begin(predefined), std::end(predefined), name) == std::end(predefined) &&
          generalEntities.count(name) == 0)
        return true;
    }
    return false;
  }

  void start(const XML_Char* rawName, const XML_Char** attributes) {
    flushText();
    if (attributes[0] != nullptr && undefinedEntityInTag()) return fail("an entity no declaration defines");
    if (!namespaces.open(attributes)) return fail("an attribute given twice in one namespace");
    const std::string name = namespaces.resolved(rawName);
    bool keep = preserve();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "xml:space") != 0) continue;
      if (std::strcmp(a[1], "preserve") == 0) keep = true;
      else if (std::strcmp(a[1], "default") == 0) keep = false;
    }
    preserving.push_back(keep);
    ++depth;
    if (!configSeen && name == "config") {
      configSeen = true;
      configDepth = depth;
    } else if (inChild()) {
      const Frame& parent = frames.back();
      Frame frame;
      frame.blankBefore = parent.spaceDropped && !parent.empty;
      frames.push_back(frame);
    } else if (inConfig() && depth == configDepth + 1) {
      childName = name;
      text.clear();
      cdataFrom = kNone;
      cdataTo = 0;
      frames.push_back(Frame());
    }
  }

  void end() {
    flushText();
    if (inChild()) {
      const Frame child = frames.back();
      frames.pop_back();
      if (!frames.empty()) {
        Frame& parent = frames.back();
        if (!child.empty) parent.spaceDropped = false;
        parent.spaceDropped = parent.spaceDropped || child.spaceDropped;
      } else {
        addEntry(childName, preserve() ? text : trimmed(text, cdataFrom, cdataTo));
      }
    } else if (inConfig() && depth == configDepth) {
      configDepth = 0;  // the first config element is the only one read
    }
    preserving.pop_back();
    namespaces.close();
    --depth;
  }

  void characters(const XML_Char* data, int length) {
    if (inCdata) cdata.append(data, static_cast<size_t>(length));
    else if (inConfig()) pending.append(data, static_cast<size_t>(length));
  }

  void cdataStart() {
    flushText();
    inCdata = true;
    cdata.clear();
  }

  void cdataEnd() {
    inCdata = false;
    if (inChild()) addPiece(cdata, true);
    else if (inConfig()) addEntry("#cdata-section", cdata);
    cdata.clear();
  }
};

template <typename F>
void guarded(void* data, F&& body) {
  auto* r = static_cast<Reader*>(data);
  if (r->failed) return;
  try {
    body(*r);
  } catch (...) {
    r->failed = true;
    XML_StopParser(r->parser, XML_FALSE);
  }
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  guarded(data, [name, attributes](Reader& r) { r.start(name, attributes); });
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  guarded(data, [](Reader& r) { r.end(); });
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  guarded(data, [text, length](Reader& r) { r.characters(text, length); });
}

void XMLCALL onCdataStart(void* data) {
  guarded(data, [](Reader& r) { r.cdataStart(); });
}

void XMLCALL onCdataEnd(void* data) {
  guarded(data, [](Reader& r) { r.cdataEnd(); });
}

// Comments and processing instructions end a text node but are no text and no entry.
void XMLCALL onComment(void* data, const XML_Char*) {
  guarded(data, [](Reader& r) { r.flushText(); });
}

void XMLCALL onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) { onComment(data, nullptr); }

int XMLCALL convertGbk(void*, const char* pair) {
  return gbkCharacter(static_cast<unsigned char>(pair[0]), static_cast<unsigned char>(pair[1]));
}

// A declared encoding Expat does not know itself: the component's table when it is one of
// the sets the component reads, else refused.
int XMLCALL onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
  auto* r = static_cast<Reader*>(data);
  int table[256];
  DeclaredEncoding encoding = DeclaredEncoding::kUnknown;
  try {
    encoding = declaredEncoding(name, table);
    if (encoding != DeclaredEncoding::kSingleByte && encoding != DeclaredEncoding::kGbk) {
      r->encodingRefused = name;
      return XML_STATUS_ERROR;
    }
  } catch (...) {
    r->failed = true;
    return XML_STATUS_ERROR;
  }
  for (int i = 0; i < 256; ++i) info->map[i] = table[i];
  info->data = nullptr;
  info->convert = encoding == DeclaredEncoding::kGbk ? convertGbk : nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void XMLCALL onEntityDeclaration(void* data, const XML_Char* name, int isParameter, const XML_Char*, int,
                                  const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  guarded(data, [name, isParameter](Reader& r) {
    if (!isParameter) r.generalEntities.insert(name);
  });
}

void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char* systemId, const XML_Char* publicId, int) {
  static_cast<Reader*>(data)->externalSubset = systemId != nullptr || publicId != nullptr;
}

// Nothing external is ever read. An external DTD or parameter entity is parsed as empty
// text, so that the declarations after it still count, as they do for the component; an
// external general entity is left out of the text.
int XMLCALL onExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*, const XML_Char*,
                             const XML_Char*) {
  if (context != nullptr) return XML_STATUS_OK;
  XML_Parser empty = XML_ExternalEntityParserCreate(parser, nullptr, nullptr);
  if (empty == nullptr) return XML_STATUS_ERROR;
  const XML_Status status = XML_Parse(empty, "", 0, XML_TRUE);
  XML_ParserFree(empty);
  return status == XML_STATUS_OK ? XML_STATUS_OK : XML_STATUS_ERROR;
}

// An entity that no declaration read defines: the component leaves it out only when the
// document names an external DTD (which could have defined it), and refuses it otherwise.
void XMLCALL onSkippedEntity(void* data, const XML_Char*, int) {
  guarded(data, [](Reader& r) {
    if (!r.externalSubset) r.fail("an entity no declaration defines");
  });
}

// Why a file could not be read, for a person: the system answers "access denied" for a
// directory and for a file the caller may not read alike.
ConfigurationFromTrellis::Failure failureOfRead(const std::string& path, int32_t code) {
  using F = ConfigurationFromTrellis::Failure;
  if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound) return F::kMissing;
  if (code == platform::kErrorFileTooLarge) return F::kTooLarge;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return F::kDirectory;
  // A file the caller may not read, or one in a directory it may not search.
  if (code == platform::kErrorAccessDenied &&
      (std::filesystem::is_regular_file(status) || error == std::errc::permission_denied))
    return F::kNoPermission;
  return F::kNotRegularFile;
}

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

const char* failureText(ConfigurationFromTrellis::Failure failure) {
  using F = ConfigurationFromTrellis::Failure;
  switch (failure) {
    case F::kMissing: return "missing";
    case F::kNotRegularFile: return "not a regular file";
    case F::kDirectory: return "a directory";
    case F::kNoPermission: return "no permission to read";
    case F::kTooLarge: return "larger than the 1 MiB limit";
    case F::kNotWellFormed: return "not well-formed";
    case F::kUnknownEncoding: return "unknown encoding";
    case F::kNoConfig: return "no config element";
    case F::kNoChildren: return "no children";
    case F::kNone: break;
  }
  return "";
}

ConfigurationFromTrellis::~ConfigurationFromTrellis() { map_.clear(); }

bool ConfigurationFromTrellis::LoadConfig(const std::string& path) {
  failure_ = Failure::kNone;
  failureDetail_.clear();
  try {
    // Only a regular file is read: a directory, a FIFO or a device there is a file that
    // cannot be loaded, like a malformed one, and is never waited on.
    std::string content;
    if (!platform::readRegularFile(path, content)) {
      const int32_t code = platform::lastError();
      failure_ = failureOfRead(path, code);
      char message[256];
      const uint32_t n = platform::formatSystemMessage(code, message, sizeof message);
      failureDetail_ = "system error " + std::to_string(code);
      if (n > 0) failureDetail_ += ": " + trimmed(std::string(message, n));
      platform::setLastError(code);
      throw Win32Exception(kParseError, code, kSource, 60);
    }
    // After a UTF-8 byte-order mark the declaration still names the encoding.
    size_t start = 0;
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0 && content.compare(3, 5, "<?xml") == 0) start = 3;
    const Decoding decoding = decodingOf(content, start);
    if (decoding.refused) {
      failure_ = Failure::kUnknownEncoding;
      failureDetail_ = decoding.why;
      throw Win32Exception(kParseError, platform::lastError(), kSource, 60);
    }

    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(decoding.forced));
    if (!parser) throw Win32Exception("ConfigurationFromTrellis::LoadConfig unable to load parser", 0, kSource, 53);
    Reader reader;
    reader.parser = parser.get();
    reader.unit = decoding.unit;
    reader.low = decoding.low;
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetCdataSectionHandler(parser.get(), onCdataStart, onCdataEnd);
    XML_SetCommentHandler(parser.get(), onComment);
    XML_SetProcessingInstructionHandler(parser.get(), onProcessingInstruction);
    XML_SetUnknownEncodingHandler(parser.get(), onUnknownEncoding, &reader);
    // Parameter entities count, as for the component; what is external is never read.
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE);
    XML_SetStartDoctypeDeclHandler(parser.get(), onDoctype);
    XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
    XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
    XML_SetEntityDeclHandler(parser.get(), onEntityDeclaration);

    bool wellFormed = true;
    size_t offset = start;
    do {
      const size_t chunk = content.size() - offset > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX)
                                                                                   : content.size() - offset;
      const bool last = offset + chunk == content.size();
      if (XML_Parse(parser.get(), content.data() + offset, static_cast<int>(chunk), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        wellFormed = false;
        break;
      }
      offset += chunk;
    } while (offset < content.size());
    const XML_Error error = XML_GetErrorCode(parser.get());
    const unsigned long line = XML_GetCurrentLineNumber(parser.get());
    const unsigned long column = XML_GetCurrentColumnNumber(parser.get()) + 1;
    parser.reset();

    if (reader.failed) throw std::bad_alloc();
    if (!wellFormed) {
      if (error == XML_ERROR_UNKNOWN_ENCODING || error == XML_ERROR_INCORRECT_ENCODING) {
        failure_ = Failure::kUnknownEncoding;
        failureDetail_ = reader.encodingRefused.empty() ? XML_ErrorString(error)
                                                        : "\"" + reader.encodingRefused + "\"";
      } else {
        failure_ = Failure::kNotWellFormed;
        failureDetail_ = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                         (reader.malformed.empty() ? XML_ErrorString(error) : reader.malformed.c_str());
      }
      throw Win32Exception(kParseError, platform::lastError(), kSource, 60);
    }
    if (!reader.configSeen) {
      failure_ = Failure::kNoConfig;
      throw Win32Exception(kParseError, platform::lastError(), kSource, 67);
    }
    if (reader.entries.empty()) {
      failure_ = Failure::kNoChildren;
      throw Win32Exception("ConfigurationFromTrellis::LoadConfig no child nodes present", platform::lastError(),
                           kSource, 74);
    }
    // Expat delivers UTF-8; the module's text is in the system's ANSI code page, so that a
    // vendor name with a non-ASCII letter names the same registry key as the product's.
    // In document order: where two names become one text there, the later child wins.
    for (auto& entry : reader.entries) map_[platform::utf8ToAnsi(entry.first)] = platform::utf8ToAnsi(entry.second);
    return true;
  } catch (const Win32Exception&) {
    return false;
  }
}

bool ConfigurationFromTrellis::lookup(const std::string& key, std::string& value) const {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  value = it->second;
  return true;
}

}  // namespace objstore
