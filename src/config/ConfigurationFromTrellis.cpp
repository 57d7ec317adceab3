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

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

// Lower case of the ASCII letters, for encoding names.
std::string lowered(const char* text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// The single-byte sets the component reads by name: windows-1250 to windows-1258 and
// ISO-8859-2 to ISO-8859-16 (ISO-8859-1 Expat reads itself). Other spellings (cp1252,
// latin2) the component refuses, and so do we.
bool knownSingleByteName(const std::string& name) {
  if (name.size() == 12 && name.compare(0, 10, "windows-12") == 0 && name[10] == '5' && name[11] >= '0' &&
      name[11] <= '8')
    return true;
  if (name.compare(0, 9, "iso-8859-") != 0) return false;
  const std::string part = name.substr(9);
  if (part.empty() || part.size() > 2 || part[0] == '0' || part.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int number = std::atoi(part.c_str());
  return number >= 2 && number <= 16;
}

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
  std::string encodingRefused;  // the declared encoding no table was found for
  std::vector<bool> preserving;  // xml:space of every open element
  std::string pending;           // character data since the last markup
  std::string cdata;
  // The child of config being read.
  std::string childName;
  std::string text;
  std::vector<Frame> frames;
  size_t cdataFrom = kNone;  // where the first CDATA section's content starts in text
  size_t cdataTo = 0;        // where the last one's ends
  std::map<std::string, std::string> entries;
  size_t count = 0;

  bool inConfig() const { return configDepth != 0; }
  bool inChild() const { return !frames.empty(); }
  bool preserve() const { return !preserving.empty() && preserving.back(); }

  // One piece of a child's text: a text node that is not only white space, or a CDATA
  // section (even an empty one).
  void addPiece(const std::string& piece, bool isCdata) {
    Frame& inner = frames.back();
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

  void addEntry(const std::string& name, std::string value) {
    entries[name] = std::move(value);
    ++count;
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    flushText();
    bool keep = preserve();
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::strcmp(a[0], "xml:space") != 0) continue;
      if (std::strcmp(a[1], "preserve") == 0) keep = true;
      else if (std::strcmp(a[1], "default") == 0) keep = false;
    }
    preserving.push_back(keep);
    ++depth;
    if (!configSeen && std::strcmp(name, "config") == 0) {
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

// A declared encoding Expat does not know itself: the system's table when it is one of the
// sets the component reads, else refused.
int XMLCALL onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info) {
  auto* r = static_cast<Reader*>(data);
  int table[256];
  bool known = false;
  try {
    const std::string lower = lowered(name);
    known = knownSingleByteName(lower) && platform::singleByteCharacterSet(lower, table);
    if (!known) r->encodingRefused = name;
  } catch (...) {
    r->failed = true;
    return XML_STATUS_ERROR;
  }
  if (!known) return XML_STATUS_ERROR;
  for (int i = 0; i < 256; ++i) info->map[i] = table[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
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
      failure_ = code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound ? Failure::kMissing
                                                                                           : Failure::kNotRegularFile;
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

    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) throw Win32Exception("ConfigurationFromTrellis::LoadConfig unable to load parser", 0, kSource, 53);
    Reader reader;
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetCdataSectionHandler(parser.get(), onCdataStart, onCdataEnd);
    XML_SetCommentHandler(parser.get(), onComment);
    XML_SetProcessingInstructionHandler(parser.get(), onProcessingInstruction);
    XML_SetUnknownEncodingHandler(parser.get(), onUnknownEncoding, &reader);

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
    parser.reset();

    if (reader.failed) throw std::bad_alloc();
    if (!wellFormed) {
      if (error == XML_ERROR_UNKNOWN_ENCODING || error == XML_ERROR_INCORRECT_ENCODING) {
        failure_ = Failure::kUnknownEncoding;
        failureDetail_ = reader.encodingRefused.empty() ? XML_ErrorString(error)
                                                        : "\"" + reader.encodingRefused + "\"";
      } else {
        failure_ = Failure::kNotWellFormed;
        failureDetail_ = "line " + std::to_string(line) + ": " + XML_ErrorString(error);
      }
      throw Win32Exception(kParseError, platform::lastError(), kSource, 60);
    }
    if (!reader.configSeen) {
      failure_ = Failure::kNoConfig;
      throw Win32Exception(kParseError, platform::lastError(), kSource, 67);
    }
    if (reader.count == 0) {
      failure_ = Failure::kNoChildren;
      throw Win32Exception("ConfigurationFromTrellis::LoadConfig no child nodes present", platform::lastError(),
                           kSource, 74);
    }
    // Expat delivers UTF-8; the module's text is in the system's ANSI code page, so that a
    // vendor name with a non-ASCII letter names the same registry key as the product's.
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
