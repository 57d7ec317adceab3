// The reader of object-store XML messages: Expat handlers around a stack of open elements
// that build a MapElem envelope (method call, response or exception) holding the
// message's values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "elements/Element.h"

struct XML_ParserStruct;

namespace objstore {

namespace detail {
// What a pooled parser's allocations may take (limit) and take now (used), and the small
// blocks it freed, kept out of the count for its next document (see MessageParser.cpp).
struct MemoryBudget {
  static constexpr size_t kSpareClasses = 16;
  size_t limit = 0;
  size_t used = 0;
  void* spare[kSpareClasses] = {};  // one list of blocks per size class, linked through them
  size_t spareBytes = 0;            // what the lists hold, headers included
};

// The process's idle Expat parsers, for tests, read while no parse runs: how many, what they
// hold, what the pool counts against its bound for the parsers it keeps, and the freed small
// blocks they keep for their next documents (beyond what they hold).
struct IdleParsers {
  size_t parsers;
  size_t bytes;
  size_t counted;
  size_t spareBytes;
};
IdleParsers idleParsers();
constexpr size_t kIdleParserBytes = 1u << 20;  // the bound on what idle parsers hold together
constexpr size_t kSpareBytes = 4u << 10;        // the bound on the freed blocks one parser keeps
}  // namespace detail

// What an XML element name stands for; names are told apart by their first two characters.
enum class ElementKind : uint8_t {
  kUnknown = 0,
  kMethod = 1,
  kResponse = 2,
  kException = 3,
  kArg = 4,
  kChild = 5,
  kList = 6,
  kMap = 7,
  kInteger = 8,
  kString = 9,
  kBoolean = 10,
  kDouble = 11,
  kComposite = 12,
  kNull = 13,
  kBinary = 14,
};

// The kind of the first vocabulary name sharing name's first two characters ("Li..." is a
// list, "re..." a response), else kUnknown.
ElementKind elementKind(const char* name);

// Decodes base64 text into out, at most limit bytes; answers the count written. Bytes
// outside the alphabet (line breaks, blanks, anything of 128 and above) are skipped; "="
// pads and ends the text after its group; a final incomplete group writes nothing.
size_t decodeBase64(const char* text, size_t length, uint8_t* out, size_t limit);

// One open element.
struct ParseFrame {
  ElementKind kind = ElementKind::kUnknown;
  std::string text;            // its character data, kept only for kinds that read it
  Element* element = nullptr;  // the container or value being built; owned until handed on
  std::string name;            // the "name" attribute (envelopes, arg, child)
  std::string requestId;       // the "requestID" attribute (envelopes)
  bool feedsResult = false;    // reading facts: its value can become a response's result
};

// What the summary of a message reads of its envelope, gathered without the tree: the last
// complete envelope's kind (kUnknown when there was none), its "requestID" attribute, and,
// when asked for, the value that the tree would hold under "result" (containers empty).
struct EnvelopeFacts {
  ElementKind kind = ElementKind::kUnknown;
  std::string requestId;
  std::unique_ptr<Element> result;
};

class MessageParser {
 public:
  // Expat's own memory for one parse plus the character data collected may not exceed this;
  // a message of 64 KiB needs a small fraction of it.
  static constexpr size_t kMemoryBudget = 32u << 20;

  explicit MessageParser(size_t memoryBudget = kMemoryBudget) : budgetLimit_(memoryBudget) {}
  MessageParser(const MessageParser&) = delete;
  MessageParser& operator=(const MessageParser&) = delete;
  // Destroys the elements of the frames still open and an envelope nobody took.
  ~MessageParser();

  // Reads one document with an Expat parser of the process's own, reset between documents
  // and salted with one random hash salt per process: 0 on success (root() is then the envelope, or null when the
  // document held no complete envelope), -1 when Expat rejects it or it needs more memory
  // than the budget. An "IntegerElem" text that StringToi rejects raises its Win32Exception,
  // after Expat has returned and its parser is freed. Another call starts afresh.
  int parse(const char* bytes, size_t length);
  // The same document read for its envelope's facts only: the same answer, the same
  // failures and the same output as parse, with no envelope built. Only a value that can
  // become a response's result is made, and only when wantResult is set.
  int parseFacts(const char* bytes, size_t length, bool wantResult, EnvelopeFacts& facts);

  Element* root() const { return root_.get(); }
  std::unique_ptr<Element> takeRoot() { return std::move(root_); }

 private:
  // Expat's handlers: each calls the member Handler unless the parse has halted, and halts it
  // with whatever that throws (nothing may unwind through Expat's C frames). The full
  // reading uses startElement, endElement and characters; when only the envelope's kind and
  // identifier are read (facts without a result), startKind, endKind and charactersOfKind
  // keep only the open elements' kinds, an integer's text and the envelope's "requestID".
  template <auto Handler, typename... Args>
  static void guarded(void* self, Args... args);

  int run(const char* bytes, size_t length);
  void startElement(const char* name, const char** attributes);
  void endElement(const char* name);
  void endElementForFacts(ParseFrame& frame, std::unique_ptr<Element> element);
  // The value of a leaf frame (integer, string, boolean, double, null, binary).
  static std::unique_ptr<Element> leafValue(ParseFrame& frame);
  // The open frame whose text this is, when it keeps text and the text was charged to the
  // budget; null otherwise (past the budget the parse halts).
  ParseFrame* chargedText(int length);
  void characters(const char* data, int length);
  void startKind(const char* name, const char** attributes);
  void endKind(const char* name);
  void charactersOfKind(const char* data, int length);
  // Pushes a frame of kind with no element; answers it.
  ParseFrame& push(ElementKind kind);
  // Records why the parse stops and stops Expat; the reason is raised once Expat returned.
  void halt(std::exception_ptr failure);
  void clearFrames();

  std::unique_ptr<Element> root_;
  // Set while parseFacts runs: the facts being gathered, and whether a result is wanted.
  EnvelopeFacts* facts_ = nullptr;
  bool wantResult_ = false;
  // frames_[0, depth_) are open; the storage above is kept for reuse of its strings.
  std::vector<ParseFrame> frames_;
  size_t depth_ = 0;
  XML_ParserStruct* expat_ = nullptr;
  bool halted_ = false;
  std::exception_ptr failure_;
  size_t budgetLimit_;
  // The budget of the Expat parser in use (it also counts the text collected), and how
  // much of it is text.
  detail::MemoryBudget* budget_ = nullptr;
  size_t textCharged_ = 0;
};

}  // namespace objstore
