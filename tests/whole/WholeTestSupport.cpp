// The whole-system tests' host, its round of work and the log check.
#include "whole/WholeTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <sstream>

#include "platform/ChildProcess.h"
#include "platform/ModuleFile.h"
#include "plugin/PluginTestSupport.h"

namespace objstore::test {

namespace {

// The largest block the response summary reads; one byte more is no message.
constexpr size_t kLargestMessage = 65536;
// Preset in consumed before each call, so that a refused packet that writes any count there, even
// 0, is noticed.
constexpr uint32_t kPoison = 0xDEADBEEF;

// An empty Data can have a null data(), so the pointer is used only when there are bytes. The
// explicit length keeps zero bytes in the content.
std::string contentOf(const Data& d) {
  return d.size() ? std::string(reinterpret_cast<const char*>(d.data()), d.size()) : std::string();
}

// A response whose result string is padded so that the whole message has total bytes.
std::string responseOfSize(uint32_t id, size_t total) {
  // The length with an empty result is what the padding has to top up, one byte per 'x'. total
  // must not be below it, or the unsigned difference wraps.
  const size_t base = response(id, "").size();
  return response(id, std::string(total - base, 'x'));
}

// Maps inside maps ("Ma" is the shortest name read as a map), as deep as 65536 bytes allow.
std::string deepestNesting(uint32_t id) {
  const std::string head = "<?xml version=\"1.0\"?><response requestID=\"" + std::to_string(id) + "\">";
  const std::string tail = "</response>";
  // A level costs 9 bytes, 4 for the opening and 5 for the closing tag. For id 1, head takes 45
  // bytes and tail 11: 65480 / 9 gives 7275 levels and a message of 65531 bytes, just within the
  // limit.
  const size_t levels = (kLargestMessage - head.size() - tail.size()) / 9;
  std::string text;
  text.reserve(kLargestMessage);
  text += head;
  for (size_t i = 0; i < levels; ++i) text += "<Ma>";
  for (size_t i = 0; i < levels; ++i) text += "</Ma>";
  text += tail;
  return text;
}

// One reply of a device: its packets in order, what interpretPacket must answer to each, and what
// isResponse must say of the target they leave. kind is also the name the verdict is counted
// under.
struct DeviceAnswer {
  const char* kind;
  std::vector<std::string> packets;
  int32_t interpretResult;  // of every packet
  bool answers;             // the verdict of the command made for id
};

// Built anew for each id, as the texts carry it; the kinds and their order are the same for every
// id, which checkKinds relies on. id must not be 0: id * 10 would be the same identifier, and the
// foreign exception would be the command's own.
std::vector<DeviceAnswer> deviceAnswers(uint32_t id) {
  const std::string answer = response(id);
  // The cut falls just before an element, so the second packet starts with a '<' of its own; a
  // packet without one is refused.
  const size_t split = answer.find("<MapElem>");
  std::string controlInMarkup = answer;
  // 8 is the length of the searched text, so the byte lands inside the tag, right behind its name.
  // The same byte within a string value is accepted.
  controlInMarkup.insert(controlInMarkup.find("<MapElem") + 8, 1, '\x01');
  const std::string declaration = "<?xml version=\"1.0\"?>";
  return {
      {"answer", {answer}, 0, true},
      {"exception answer", {exceptionAnswer(id)}, 0, true},
      {"answer in two packets", {answer.substr(0, split), answer.substr(split)}, 0, true},
      {"foreign identifier", {response(id + 1)}, 0, false},
      {"foreign exception", {exceptionAnswer(id * 10)}, 0, false},  // the same digits and one more
      {"method call", {methodCall(id)}, 0, false},
      {"refused: no '<'", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, 1629, false},
      {"refused: empty", {std::string()}, 1629, false},
      {"refused: header only", {"<" + std::string(19, 'h')}, 1629, false},
      {"malformed integer", {malformedInteger(id)}, 0, false},
      {"control byte in a string", {response(id, "pa\x01per")}, 0, true},
      {"control byte in markup", {controlInMarkup}, 0, false},
      {"oversize block", {responseOfSize(id, kLargestMessage + 1)}, 0, false},
      {"largest block", {responseOfSize(id, kLargestMessage)}, 0, true},
      {"deepest nesting", {deepestNesting(id)}, 0, true},
      {"no declaration", {answer.substr(declaration.size())}, 0, false},
  };
}

// These must match the names hostRound passes to check: the load test expects each listed kind to
// be right once per round and thread, so a misspelt one shows as a count of 0.
const char* const kCommandKinds[] = {"start",
                                     "managers",
                                     "command from Data",
                                     "command by name",
                                     "unknown command name",
                                     "command list",
                                     "empty command",
                                     "unclosed Data property",
                                     "stop"};

// Passes the packets through the packet manager into a target of the host's own and asks
// the command; false with the reason in why when anything differs from the expected.
bool passAnswer(PacketManager* packets, const Command& command, const DeviceAnswer& answer, std::string& why) {
  // Starts empty for each answer and grows over its packets; accepted keeps the same bytes on the
  // test's side for the comparison at the end.
  Data target;
  std::string accepted;
  for (const std::string& packet : answer.packets) {
    Data received = bytes(packet);
    uint32_t consumed = kPoison;
    const uint32_t before = target.size();
    const int32_t rc = packets->interpretPacket(received, target, &consumed);
    if (rc != answer.interpretResult) {
      why = "interpretPacket answered " + std::to_string(rc);
      return false;
    }
    if (rc == 0) {
      // Only packets answered with 0 count towards the expected content, and each must be consumed
      // to its last byte.
      accepted += packet;
      if (consumed != packet.size()) {
        why = "consumed " + std::to_string(consumed) + " of " + std::to_string(packet.size());
        return false;
      }
    } else if (consumed != kPoison || target.size() != before) {
      // A refusal has to be without effect: consumed still holds kPoison and the target has its
      // former length.
      why = "a refused packet touched consumed or the target";
      return false;
    }
  }
  if (contentOf(target) != accepted) {
    why = "the target does not hold the accepted packets";
    return false;
  }
  // Asked once, after the last packet, since an answer in two packets is complete only then. After
  // refusals the target is empty and must not pass for an answer.
  if (command.isResponse(target) != answer.answers) {
    why = answer.answers ? "not taken for the answer" : "taken for the answer";
    return false;
  }
  // A first word other than 0 makes the reset visible; otherwise a 0 afterwards could be the value
  // from before.
  target.setFirstWord(3);
  if (packets->resetTarget(target) != 0 || target.size() != 0 || target.getFirstWord() != 0) {
    why = "resetTarget left the target";
    return false;
  }
  return true;
}

// A null command makes a wrong verdict instead of a crash. The name must be rawData however the
// command was asked for, an unknown name included.
bool holds(const Command* command, const std::string& bytes) {
  return command && command->name() == "rawData" && contentOf(*command) == bytes && command->isValid();
}

}  // namespace

// Keeps the path up to and including the last separator. Without a separator, npos + 1 wraps to 0
// and the bare file name remains.
std::string builtModulePath() {
  const std::string self = platform::currentExecutablePath();
  return self.substr(0, self.find_last_of("/\\") + 1) + OBJSTORE_MODULE_NAME + platform::moduleFileExtension();
}

// When the file does not open, no export is looked up, so a caller asks loaded() before it calls
// any of them. The casts must agree with the module's own signatures, as the compiler cannot check
// them.
HostedModule::HostedModule(const std::string& path) {
  if (!library_.open(path)) return;
  initialize_ = reinterpret_cast<InterpreterInitializeFunction>(library_.symbol("InterpreterInitialize"));
  uninitialize_ = reinterpret_cast<InterpreterUninitializeFunction>(library_.symbol("InterpreterUninitialize"));
  commands_ = reinterpret_cast<GetCommandManagerFunction>(library_.symbol("GetCommandManager"));
  packets_ = reinterpret_cast<GetPacketManagerFunction>(library_.symbol("GetPacketManager"));
}

// In each pair of counts, first is right and second is wrong. The detail is kept only for the
// first ten wrong verdicts, while the counting goes on, so a run that fails every round keeps a
// short list.
void Verdicts::check(const std::string& kind, bool right, const std::string& detail) {
  auto& c = counts_[kind];
  if (right) {
    ++c.first;
    return;
  }
  ++c.second;
  if (firstWrong_.size() < 10) firstWrong_.push_back(kind + (detail.empty() ? "" : ": " + detail));
}

// Takes no lock: loadHost gives each thread its own Verdicts and merges them after the join. A
// kind not yet counted here starts at 0.
void Verdicts::merge(const Verdicts& other) {
  for (const auto& [kind, c] : other.counts_) {
    counts_[kind].first += c.first;
    counts_[kind].second += c.second;
  }
  for (const auto& w : other.firstWrong_)
    if (firstWrong_.size() < 10) firstWrong_.push_back(w);
}

// A kind never checked answers 0, so a check that was skipped shows as a shortfall against the
// expected count.
uint64_t Verdicts::right(const std::string& kind) const {
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second.first;
}

uint64_t Verdicts::wrong() const {
  uint64_t n = 0;
  for (const auto& [kind, c] : counts_) n += c.second;
  return n;
}

uint64_t Verdicts::total() const {
  uint64_t n = 0;
  for (const auto& [kind, c] : counts_) n += c.first + c.second;
  return n;
}

// One line per kind and per kept wrong verdict, with tabs between the fields. Kinds and details
// must hold no tab or line break, or parse finds another number of fields and passes the line
// over.
std::string Verdicts::serialize() const {
  std::string text;
  for (const auto& [kind, c] : counts_)
    text += "verdict\t" + kind + "\t" + std::to_string(c.first) + "\t" + std::to_string(c.second) + "\n";
  for (const auto& w : firstWrong_) text += "wrong\t" + w + "\n";
  return text;
}

// Adds to the counts already there. Lines that start with another word are passed over, so a
// host's result file can hold its pid, thread and memory lines beside the verdicts.
void Verdicts::parse(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    std::string field;
    while (std::getline(f, field, '\t')) fields.push_back(field);
    if (fields.size() == 4 && fields[0] == "verdict") {
      counts_[fields[1]].first += std::stoull(fields[2]);
      counts_[fields[1]].second += std::stoull(fields[3]);
    } else if (fields.size() == 2 && fields[0] == "wrong" && firstWrong_.size() < 10) {
      firstWrong_.push_back(fields[1]);
    }
  }
}

const std::vector<std::string>& checkKinds() {
  static const std::vector<std::string> kinds = [] {
    // The nine kinds of hostRound itself come first, then one for each device answer; id 1 serves
    // as well as any, since only the kinds are taken.
    std::vector<std::string> all(std::begin(kCommandKinds), std::end(kCommandKinds));
    for (const DeviceAnswer& a : deviceAnswers(1)) all.push_back(a.kind);
    return all;
  }();
  return kinds;
}

// Each check runs once per round under a fixed name, and the calls that write log records are as
// many as knownRecords says; another call to a getter or to getCommandList changes the expected
// log. Without managers the inner checks are skipped and missing from the counts, but the stop
// still balances the start.
void hostRound(const HostedModule& module, uint32_t id, Verdicts& v) {
  const int32_t started = module.initialize();
  v.check("start", started == 0, "InterpreterInitialize answered " + std::to_string(started));
  // Once each: every call writes a trace record.
  CommandManager* commands = module.commands();
  PacketManager* packets = module.packets();
  v.check("managers", commands && packets);
  if (commands && packets) {
    const std::string request = methodCall(id);
    const std::string text = propertyText(request);
    // Kept until the end of the round, because every device answer is put to this one command.
    Command* command = commands->createCommand(text);
    v.check("command from Data", holds(command, request));

    Command* named = commands->createCommand("<CommandName>rawData</CommandName>" + text);
    v.check("command by name", holds(named, request) && named->isResponse(bytes(response(id))));
    commands->releaseCommand(named);

    // An unknown name must still yield a working rawData command, not null.
    Command* unknown = commands->createCommand("<CommandName>noSuchCommand</CommandName>" + text);
    v.check("unknown command name", holds(unknown, request) && unknown->isResponse(bytes(response(id))));
    commands->releaseCommand(unknown);

    CommandList list;
    const int32_t listed = commands->getCommandList(text, list);
    // The size is tested before front(), which is undefined on an empty list. The verdict on the
    // command is taken before the release below, after which it may no longer be used.
    const bool listRight = listed == 0 && list.size() == 1 && holds(list.front(), request) &&
                           list.front()->isResponse(bytes(exceptionAnswer(id)));
    commands->releaseCommandList(list);
    v.check("command list", listRight && list.empty());

    Command* empty = commands->createCommand("");
    v.check("empty command",
            empty && empty->size() == 0 && empty->data() == nullptr && !empty->isResponse(bytes(response(id))));
    commands->releaseCommand(empty);

    // Without its closing tag the Data property is not there: a command that does nothing.
    Command* unclosed = commands->createCommand(text.substr(0, text.size() - 7));
    v.check("unclosed Data property", unclosed && unclosed->size() == 0 && !unclosed->isResponse(bytes(response(id))));
    commands->releaseCommand(unclosed);

    for (const DeviceAnswer& answer : deviceAnswers(id)) {
      std::string why;
      // If the command was not created, every answer counts as wrong, so the totals stay complete.
      const bool right = command && passAnswer(packets, *command, answer, why);
      v.check(answer.kind, right, why + " (id " + std::to_string(id) + ")");
    }
    commands->releaseCommand(command);
  }
  const int32_t stopped = module.uninitialize();
  v.check("stop", stopped == 0, "InterpreterUninitialize answered " + std::to_string(stopped));
}

// Texts are compared exactly, with their leading sign or blank and any trailing blank. A round
// writes 8 records: five traces, and one for each of the three refused answers, where the
// header-only packet has its '<' and so gives the datasize record.
const std::vector<KnownRecord>& knownRecords() {
  static const std::vector<KnownRecord> records = {
      {"ObjInterpreter", "ObjectStoreInterpreter::GetCommandManager()", 1},
      {"ObjInterpreter", "ObjectStoreInterpreter::GetPacketManager()", 1},
      {"ObjInterpreter", "+ObjectStoreCommandManager::doGetCommandList()", 1},
      {"ObjInterpreter", " ObjectStoreCommandManager::doGetCommandList() Commandname = rawData", 1},
      {"ObjInterpreter", "-ObjectStoreCommandManager::doGetCommandList()", 1},
      {"Interpreters", "OBJECTSTORE_BEGIN not found ", 2},
      {"Interpreters", "datasize less than OBJECTSTORE_HEADER_SIZE", 1},
  };
  return records;
}

uint64_t LogTally::count(const std::string& component, const std::string& text) const {
  auto it = byText.find(component + "|" + text);
  return it == byText.end() ? 0 : it->second;
}

uint64_t LogTally::ofComponent(const std::string& component) const {
  uint64_t n = 0;
  // The separator is part of the comparison, so a component whose name merely begins with the one
  // asked for is not counted.
  for (const auto& [key, count] : byText)
    if (key.compare(0, component.size() + 1, component + "|") == 0) n += count;
  return n;
}

namespace {

bool digitsAt(const std::string& s, size_t at, size_t count) {
  // Checked first, so a line that is too short is turned down without reading past its end.
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "name=" and at least four lower-case hexadecimal digits and a blank, at pos; moves pos.
bool hexField(const std::string& s, size_t& pos, const char* name, uint32_t& value) {
  const std::string prefix = std::string(name) + "=";
  if (s.compare(pos, prefix.size(), prefix) != 0) return false;
  size_t at = pos + prefix.size(), end = at;
  while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || (s[end] >= 'a' && s[end] <= 'f'))) ++end;
  // Eight digits are the most a uint32_t holds, so the cast loses nothing. With pos at 24,
  // "pid=1a2b " gives the value 6699 and moves pos to 33; on failure both stay as they were.
  if (end - at < 4 || end - at > 8 || end >= s.size() || s[end] != ' ') return false;
  value = static_cast<uint32_t>(std::stoul(s.substr(at, end - at), nullptr, 16));
  pos = end + 1;
  return true;
}

// The record format with every header switch on: time, pid, tid, the component padded to
// 15 and a blank, the indented text.
bool parseRecord(const std::string& line, LogRecord& record) {
  // 2008/03/07-09:05:02.045 and a blank
  if (!(digitsAt(line, 0, 4) && line[4] == '/' && digitsAt(line, 5, 2) && line[7] == '/' && digitsAt(line, 8, 2) &&
        line[10] == '-' && digitsAt(line, 11, 2) && line[13] == ':' && digitsAt(line, 14, 2) && line[16] == ':' &&
        digitsAt(line, 17, 2) && line[19] == '.' && digitsAt(line, 20, 3) && line.size() > 24 && line[23] == ' '))
    return false;
  size_t pos = 24;
  // The order matters: the pid field moves pos to where the tid field must begin.
  if (!hexField(line, pos, "pid", record.pid) || !hexField(line, pos, "tid", record.tid)) return false;
  if (line.size() < pos + 16 || line[pos + 15] != ' ') return false;
  std::string component = line.substr(pos, 15);
  // Takes off the padding: "ObjInterpreter" has 14 characters and loses one blank. A field of
  // blanks only becomes empty, since npos + 1 is 0.
  component.erase(component.find_last_not_of(' ') + 1);
  record.component = component;
  // Not trimmed, as the indentation is part of the known texts.
  record.text = line.substr(pos + 16);
  return true;
}

}  // namespace

// A missing file reads as empty and gives a tally of zeros, so callers must compare the number of
// records, not only malformed.
LogTally tallyLog(const std::filesystem::path& file) {
  LogTally tally;
  const std::string all = readWholeFile(file);
  size_t at = 0;
  auto malformed = [&](const std::string& line) {
    ++tally.malformed;
    if (tally.firstMalformed.size() < 5) tally.firstMalformed.push_back(line);
  };
  while (at < all.size()) {
    const size_t end = all.find("\r\n", at);
    if (end == std::string::npos) {
      // A tail without its line end counts as malformed but not in records.
      malformed(all.substr(at) + "<partial>");
      break;
    }
    const std::string line = all.substr(at, end - at);
    at = end + 2;
    ++tally.records;
    LogRecord record;
    if (!parseRecord(line, record)) {
      malformed(line);
      continue;
    }
    // A good header is not enough: text cut short or mixed with another record's would still
    // parse, so it must also equal a known record.
    bool known = false;
    for (const KnownRecord& k : knownRecords())
      if (record.component == k.component && record.text == k.text) known = true;
    if (!known) {
      malformed(line);
      continue;
    }
    ++tally.byText[record.component + "|" + record.text];
    ++tally.byThread[record.pid][record.tid];
  }
  return tally;
}

// done is read and written only under lock.
struct Watchdog::State {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
};

Watchdog::Watchdog(int seconds, std::string what) : state_(new State) {
  // The thread holds a plain pointer to the state, which stays valid because the destructor joins
  // before the state goes.
  thread_ = std::thread([state = state_.get(), seconds, what = std::move(what)] {
    std::unique_lock<std::mutex> hold(state->lock);
    // The condition is tested before the first sleep too, so a done() that came early ends the
    // thread at once; false means the time ran out.
    if (state->changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return state->done; })) return;
    std::fprintf(stderr, "%s: still running after %d s, taken for hung\n", what.c_str(), seconds);
    std::fflush(stderr);
    // Ends the process without running destructors or exit handlers, which could wait on the hung
    // threads; hence the flush by hand before it. The load test reads exit code 9 as a host that
    // hung.
    std::_Exit(9);
  });
}

Watchdog::~Watchdog() {
  // Without this the join would last until the deadline, and the thread would then end the
  // process.
  done();
  thread_.join();
}

// May be called again: loadHost calls it after the stop and the destructor once more.
void Watchdog::done() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->done = true;
  state_->changed.notify_all();
}

struct Meeting::State {
  std::mutex lock;
  std::condition_variable changed;
  int count;
  int waiting = 0;
  // Number of meetings completed; a waiter leaves when it has changed.
  uint64_t generation = 0;
};

// count is the number of threads that must call wait() each time, the one that takes the samples
// included: 8 + 1 in loadHost.
Meeting::Meeting(int count) : state_(new State) { state_->count = count; }

Meeting::~Meeting() = default;

// Reusable barrier. loadHost meets twice per sample: the first meeting brings all threads to rest,
// the second lets them go on once the memory is read.
void Meeting::wait() {
  std::unique_lock<std::mutex> hold(state_->lock);
  const uint64_t generation = state_->generation;
  if (++state_->waiting == state_->count) {
    // The last to arrive clears the count before it wakes the others, so the next meeting starts
    // from 0.
    state_->waiting = 0;
    ++state_->generation;
    state_->changed.notify_all();
    return;
  }
  // Waiting on the generation, not on the count: a fast thread may already have entered the next
  // meeting and raised the count before a slow one wakes.
  state_->changed.wait(hold, [&] { return state_->generation != generation; });
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the CR LF pairs that tallyLog splits on.
std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the content, byte for byte. The stream closes on return, so a module started afterwards
// finds the whole text.
void writeWholeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace objstore::test
