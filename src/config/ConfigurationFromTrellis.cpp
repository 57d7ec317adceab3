// ConfigurationFromTrellis. The handlers never let a C++ exception pass through Expat's C
// frames: a failure is recorded, the parser stopped, and the exception raised after the
// parser is freed.
#include "config/ConfigurationFromTrellis.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <new>

#include "system/Exception.h"
#include "platform/SystemError.h"
#include "platform/File.h"

namespace objstore {

namespace {

const char kSource[] = "ConfigurationFromTrellis";
const char kParseError[] = "ConfigurationFromTrellis::LoadConfig parse error";

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool onlySpace(const std::string& text) {
  for (char c : text)
    if (!isXmlSpace(c)) return false;
  return true;
}

struct Reader {
  XML_Parser parser = nullptr;
  int depth = 0;
  int configDepth = 0;  // depth of the config element while inside it, else 0
  bool configSeen = false;
  bool inChild = false;
  bool failed = false;  // out of memory in a handler
  std::string childName;
  std::string childText;
  std::string looseText;  // text directly inside config since the last markup
  std::map<std::string, std::string> entries;
  size_t count = 0;

  bool directlyInConfig() const { return configDepth != 0 && depth == configDepth && !inChild; }

  // Text directly inside config becomes an entry unless it is only whitespace.
  void flushLoose() {
    if (!onlySpace(looseText)) {
      entries["#text"] = looseText;
      ++count;
    }
    looseText.clear();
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

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char**) {
  guarded(data, [name](Reader& r) {
    if (r.directlyInConfig()) r.flushLoose();
    ++r.depth;
    if (!r.configSeen && std::string(name) == "config") {
      r.configSeen = true;
      r.configDepth = r.depth;
    } else if (r.configDepth != 0 && r.depth == r.configDepth + 1) {
      r.inChild = true;
      r.childName = name;
      r.childText.clear();
    }
  });
}

void XMLCALL onEnd(void* data, const XML_Char*) {
  guarded(data, [](Reader& r) {
    if (r.inChild && r.depth == r.configDepth + 1) {
      r.entries[r.childName] = r.childText;
      ++r.count;
      r.inChild = false;
    } else if (r.configDepth != 0 && r.depth == r.configDepth) {
      r.flushLoose();
      r.configDepth = 0;  // the first config element is the only one read
    }
    --r.depth;
  });
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
  guarded(data, [text, length](Reader& r) {
    if (r.inChild) r.childText.append(text, static_cast<size_t>(length));
    else if (r.directlyInConfig()) r.looseText.append(text, static_cast<size_t>(length));
  });
}

void XMLCALL onCdataStart(void* data) {
  guarded(data, [](Reader& r) {
    if (r.directlyInConfig()) r.flushLoose();
  });
}

// A CDATA section is a node of its own, whatever it holds.
void XMLCALL onCdataEnd(void* data) {
  guarded(data, [](Reader& r) {
    if (!r.directlyInConfig()) return;
    r.entries["#cdata-section"] = r.looseText;
    ++r.count;
    r.looseText.clear();
  });
}

// Comments and processing instructions end a run of text but give no entry.
void XMLCALL onComment(void* data, const XML_Char*) {
  guarded(data, [](Reader& r) {
    if (r.directlyInConfig()) r.flushLoose();
  });
}

void XMLCALL onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) { onComment(data, nullptr); }

struct ParserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

ConfigurationFromTrellis::~ConfigurationFromTrellis() { map_.clear(); }

bool ConfigurationFromTrellis::LoadConfig(const std::string& path) {
  try {
    // Only a regular file is read: a directory, a FIFO or a device there is a file that
    // cannot be loaded, like a malformed one, and is never waited on.
    std::string content;
    if (!platform::readRegularFile(path, content)) throw Win32Exception(kParseError, platform::lastError(), kSource, 60);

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

    bool wellFormed = true;
    size_t offset = 0;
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
    parser.reset();

    if (reader.failed) throw std::bad_alloc();
    if (!wellFormed) throw Win32Exception(kParseError, platform::lastError(), kSource, 60);
    if (!reader.configSeen) throw Win32Exception(kParseError, platform::lastError(), kSource, 67);
    if (reader.count == 0)
      throw Win32Exception("ConfigurationFromTrellis::LoadConfig no child nodes present", platform::lastError(),
                           kSource, 74);
    for (auto& entry : reader.entries) map_[entry.first] = std::move(entry.second);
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
