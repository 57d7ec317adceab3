// summarizeMessage beside the Expat floor (one parser kept and reset between documents, one
// hash salt, handlers that do nothing), a parser created, used and freed per document (the second
// reference), libxml2's xmlReadMemory and pugixml's load_buffer, on messages of about 128 B,
// 1 KiB, 4 KiB, 16 KiB and 64 KiB with maps, lists, every leaf type and base64 blocks.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "elements/ResponseSummary.h"

namespace {

using objstore::MessageType;

// Every three counted bytes become four characters, with no padding, so a count that isn't a
// multiple of three rounds up. A count of 96 gives 32 groups: 128 characters plus one line break,
// 129 in all. The same seed gives the same text on every run, as the unsigned arithmetic simply
// wraps.
std::string base64Of(size_t count, unsigned seed) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < count; i += 3) {
    unsigned v = (seed * 2654435761u + static_cast<unsigned>(i) * 40503u) & 0xFFFFFFu;
    for (int k = 3; k >= 0; --k) text += kAlphabet[(v >> (6 * k)) & 63];
    // Groups are four characters and 76 is a multiple of four, so the length lands exactly on 76,
    // then on 77 + 76 = 153, and no group is split.
    if (text.size() % 77 == 76) text += '\n';  // MIME-style lines
  }
  return text;
}

// The value goes in unescaped because callers pass markup in it; names and values must already be
// well-formed XML.
std::string child(int depth, const std::string& name, const std::string& value) {
  return std::string(static_cast<size_t>(depth) * 2, ' ') + "<child name=\"" + name + "\">" + value + "</child>\n";
}

// One job record: a map holding every leaf type, a short list and a base64 block.
std::string record(int i) {
  std::string r = "      <MapElem>\n";
  r += child(4, "id", "<IntegerElem>" + std::to_string(1000 + i) + "</IntegerElem>");
  r += child(4, "name", "<StringElem>report-" + std::to_string(i) + ".pdf</StringElem>");
  r += child(4, "owner", "<StringElem>user" + std::to_string(i % 17) + "@office</StringElem>");
  r += child(4, "color", std::string("<BooleanElem>") + (i % 2 ? "true" : "false") + "</BooleanElem>");
  // The remainder isn't zero-padded: i = 3 gives 111 % 100, so 0.11, while i = 11 gives 407 % 100,
  // so 0.7.
  r += child(4, "progress", "<DoubleElem>0." + std::to_string(i * 37 % 100) + "</DoubleElem>");
  r += child(4, "note", "<NullElem/>");
  r += child(4, "trays", "<ListElem><IntegerElem>1</IntegerElem><IntegerElem>" + std::to_string(i % 4) +
                             "</IntegerElem></ListElem>");
  r += child(4, "thumb", "<BinaryElem>" + base64Of(96, static_cast<unsigned>(i)) + "</BinaryElem>");
  r += "      </MapElem>\n";
  return r;
}

// Above the smallest size, whole records are added while the message still fits, so the result
// stays within the target. For 1024, the frame takes 278 bytes and record 0 takes 734, which makes
// 1012; a second record would not fit.
std::string message(size_t target) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response requestID=\"4711\">\n<MapElem>\n";
  const std::string tail = "</ListElem></child>\n</MapElem>\n</response>\n";
  // This text is fixed whatever the target; the "bytes" counter reports its real length.
  if (target < 512) {
    // The smallest still holds a map, a list, every leaf and a base64 block.
    return "<?xml version=\"1.0\"?><response requestID=\"4711\"><MapElem><child name=\"s\"><ListElem>"
           "<IntegerElem>7</IntegerElem><StringElem>ready</StringElem><BooleanElem>true</BooleanElem>"
           "<DoubleElem>0.5</DoubleElem><NullElem/><BinaryElem>AAECAwQF</BinaryElem></ListElem></child>"
           "</MapElem></response>";
  }
  // The jobs list opened here is closed by the tail, so the two must change together.
  std::string body = child(1, "status", "<StringElem>ready</StringElem>") +
                     child(1, "pages", "<IntegerElem>123456</IntegerElem>") + "  <child name=\"jobs\"><ListElem>\n";
  std::string text;
  for (int i = 0;; ++i) {
    // The candidate is a separate string, so when it is too long the last body that fitted is
    // still intact.
    std::string next = body + record(i);
    if (head.size() + next.size() + tail.size() > target) break;
    body = std::move(next);
  }
  return head + body + tail;
}

// Built on the first call and kept until exit, so the references handed out stay valid through
// every run. The order fixes what each benchmark argument means.
const std::vector<std::string>& messages() {
  static const std::vector<std::string> all = {message(128), message(1024), message(4096), message(16384),
                                               message(65536)};
  return all;
}

const std::string& messageFor(const benchmark::State& state) { return messages()[static_cast<size_t>(state.range(0))]; }

void finish(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_Summarize(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
    // The outputs are made anew in each iteration, so constructing and freeing the result string
    // is part of the measured time.
    MessageType type;
    uint32_t identifier = 0;
    std::string result;
    objstore::summarizeMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), type,
                               identifier, result);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(identifier);
    // Both values come from the response element that every message carries, so a summary that
    // missed it can't pass as a fast one.
    if (type != MessageType::kResponse || identifier != 4711) state.SkipWithError("message not read");
  }
  finish(state, text);
}

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}
void XMLCALL noCharacters(void*, const XML_Char*, int) {}

void setNoHandlers(XML_Parser parser) {
  XML_SetElementHandler(parser, noStart, noEnd);
  XML_SetCharacterDataHandler(parser, noCharacters);
}

void BM_ExpatFloor(benchmark::State& state) {
  const std::string& text = messageFor(state);
  XML_Parser parser = XML_ParserCreate(nullptr);
  for (auto _ : state) {
    // A reset drops the handlers and the salt, so both are set again before each parse.
    XML_ParserReset(parser, nullptr);
    XML_SetHashSalt(parser, 0x5bd1e995);  // drawn once, as the module does: no system call per document
    setNoHandlers(parser);
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_FALSE) != XML_STATUS_OK)
      state.SkipWithError("Expat failed");
  }
  XML_ParserFree(parser);
  finish(state, text);
}

void BM_ExpatFresh(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    setNoHandlers(parser);
    XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_FALSE);
    // Freed before the status is looked at, so a failed parse releases its parser too.
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) state.SkipWithError("Expat failed");
  }
  finish(state, text);
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
    // This builds a whole tree, and freeing it is timed as well. The file name only labels the
    // document; nothing is opened.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "message.xml", nullptr, XML_PARSE_NONET);
    if (!doc) state.SkipWithError("libxml2 failed");
    xmlFreeDoc(doc);
  }
  finish(state, text);
}

void BM_Pugixml(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, which leaves the shared text unchanged for the next
    // iteration.
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  finish(state, text);
}

// The arguments are indices into messages(), not byte counts, so the bound must match the number
// of messages there.
void sizes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 5; ++i) b->Arg(i);
  b->MinTime(0.1);
}

BENCHMARK(BM_ExpatFloor)->Apply(sizes);
BENCHMARK(BM_ExpatFresh)->Apply(sizes);
BENCHMARK(BM_Summarize)->Apply(sizes);
BENCHMARK(BM_Libxml2)->Apply(sizes);
BENCHMARK(BM_Pugixml)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Global set-up is done before any timing, so the first libxml2 iteration doesn't pay for it;
  // the clean-up has to wait until the last benchmark has finished.
  xmlInitParser();
  benchmark::RunSpecifiedBenchmarks();
  xmlCleanupParser();
  benchmark::Shutdown();
  return 0;
}
