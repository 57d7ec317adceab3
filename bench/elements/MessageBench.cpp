// summarizeMessage beside the Expat floor (a parser created, one XML_Parse with no handlers,
// freed), libxml2's xmlReadMemory and pugixml's load_buffer, on messages of about 250 B,
// 4 KiB and 60 KiB with maps, lists, every leaf type and base64 blocks. Prints MB/s for each
// and, per size, the time of each relative to the floor and of summarizeMessage relative to
// each peer.
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "elements/ResponseSummary.h"

namespace {

using objstore::MessageType;

std::string base64Of(size_t count, unsigned seed) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < count; i += 3) {
    unsigned v = (seed * 2654435761u + static_cast<unsigned>(i) * 40503u) & 0xFFFFFFu;
    for (int k = 3; k >= 0; --k) text += kAlphabet[(v >> (6 * k)) & 63];
    if (text.size() % 77 == 76) text += '\n';  // MIME-style lines
  }
  return text;
}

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
  r += child(4, "progress", "<DoubleElem>0." + std::to_string(i * 37 % 100) + "</DoubleElem>");
  r += child(4, "note", "<NullElem/>");
  r += child(4, "trays", "<ListElem><IntegerElem>1</IntegerElem><IntegerElem>" + std::to_string(i % 4) +
                             "</IntegerElem></ListElem>");
  r += child(4, "thumb", "<BinaryElem>" + base64Of(96, static_cast<unsigned>(i)) + "</BinaryElem>");
  r += "      </MapElem>\n";
  return r;
}

std::string message(size_t target) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response requestID=\"4711\">\n<MapElem>\n";
  const std::string tail = "</ListElem></child>\n</MapElem>\n</response>\n";
  if (target < 1000) {
    // The smallest still holds a map, a list, every leaf and a base64 block.
    return "<?xml version=\"1.0\"?><response requestID=\"4711\"><MapElem><child name=\"s\"><ListElem>"
           "<IntegerElem>7</IntegerElem><StringElem>ready</StringElem><BooleanElem>true</BooleanElem>"
           "<DoubleElem>0.5</DoubleElem><NullElem/><BinaryElem>AAECAwQF</BinaryElem></ListElem></child>"
           "</MapElem></response>";
  }
  std::string body = child(1, "status", "<StringElem>ready</StringElem>") +
                     child(1, "pages", "<IntegerElem>123456</IntegerElem>") + "  <child name=\"jobs\"><ListElem>\n";
  std::string text;
  for (int i = 0;; ++i) {
    std::string next = body + record(i);
    if (head.size() + next.size() + tail.size() > target) break;
    body = std::move(next);
  }
  return head + body + tail;
}

const std::vector<std::string>& messages() {
  static const std::vector<std::string> all = {message(250), message(4096), message(60 * 1024)};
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
    MessageType type;
    uint32_t identifier = 0;
    std::string result;
    objstore::summarizeMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), type,
                               identifier, result);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(identifier);
    if (type != MessageType::kResponse || identifier != 4711) state.SkipWithError("message not read");
  }
  finish(state, text);
}

void BM_ExpatFloor(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_Status status = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_FALSE);
    XML_ParserFree(parser);
    if (status != XML_STATUS_OK) state.SkipWithError("Expat failed");
  }
  finish(state, text);
}

void BM_Libxml2(benchmark::State& state) {
  const std::string& text = messageFor(state);
  for (auto _ : state) {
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
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("pugixml failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  finish(state, text);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Arg(2)->Repetitions(11)->ReportAggregatesOnly(true)->MinTime(0.1);
}

BENCHMARK(BM_ExpatFloor)->Apply(sizes);
BENCHMARK(BM_Summarize)->Apply(sizes);
BENCHMARK(BM_Libxml2)->Apply(sizes);
BENCHMARK(BM_Pugixml)->Apply(sizes);

// Keeps the median time per iteration of every benchmark and size for the summary table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      const int size = std::stoi(run.run_name.args);
      nanoseconds_[name][size] = run.GetAdjustedRealTime();
    }
  }

  void printRatios() const {
    const char* names[] = {"BM_ExpatFloor", "BM_Summarize", "BM_Libxml2", "BM_Pugixml"};
    for (const char* name : names) {
      auto found = nanoseconds_.find(name);
      if (found == nanoseconds_.end() || found->second.size() != 3) return;  // a filtered run
    }
    std::printf("\n%-8s %10s %12s %12s %12s %12s\n", "bytes", "", "Expat floor", "summarize", "libxml2", "pugixml");
    for (int size = 0; size < 3; ++size) {
      const double bytes = static_cast<double>(messages()[static_cast<size_t>(size)].size());
      auto ns = [&](const char* name) { return nanoseconds_.at(name).at(size); };
      std::printf("%-8.0f %10s", bytes, "MB/s");
      for (const char* name : names) std::printf(" %12.1f", bytes / ns(name) * 1e3);
      std::printf("\n%-8s %10s", "", "/ floor");
      for (const char* name : names) std::printf(" %12.2f", ns(name) / ns("BM_ExpatFloor"));
      std::printf("\n%-8s %10s %12s %12s", "", "summ. /", "", "");
      std::printf(" %12.2f %12.2f\n", ns("BM_Summarize") / ns("BM_Libxml2"), ns("BM_Summarize") / ns("BM_Pugixml"));
    }
    std::printf("\n(times are medians of 11 repetitions; \"/ floor\" is the time relative to the Expat floor,\n"
                " \"summ. /\" the time of summarizeMessage relative to libxml2 and pugixml)\n");
  }

 private:
  std::map<std::string, std::map<int, double>> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions of all benchmarks interleaved in random order: on a shared machine a change
  // of load then touches the floor and its peers alike instead of one of them.
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  argc = count;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  xmlInitParser();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  xmlCleanupParser();
  benchmark::Shutdown();
  return 0;
}
