// objstore-host replay.
#include "Replay.h"

#include <fstream>
#include <iostream>
#include <map>
#include <vector>

#include "ModuleHost.h"
#include "capture/CaptureLine.h"

namespace objstore::host {

namespace {

using capture::Field;
using capture::Fields;

struct Difference {
  size_t line;
  std::string call, what, recorded, now;
};

struct Tally {
  size_t creates = 0, packets = 0, verdicts = 0, skipped = 0;
  std::string recordedBy;  // module version and platform of the capture's opening line
  std::string closed;      // the reason of its closing line
  std::vector<Difference> differences;
  std::vector<std::string> notes;
};

// A capture line that cannot be replayed: the line and why.
struct Unusable {
  size_t line;
  std::string why;
};

const Field* find(const Fields& fields, std::string_view name, Field::Kind kind) {
  auto it = fields.find(name);
  return it != fields.end() && it->second.kind == kind ? &it->second : nullptr;
}

std::string textOf(const Fields& f, std::string_view name) {
  const Field* field = find(f, name, Field::Kind::Text);
  return field ? field->text : std::string();
}

// The bytes of a hexadecimal field; throws Unusable when it is missing or no hex.
std::string bytesOf(const Fields& f, const char* name, size_t line) {
  const Field* field = find(f, name, Field::Kind::Text);
  std::string bytes;
  if (!field || !capture::fromHex(field->text, bytes))
    throw Unusable{line, std::string("no hexadecimal \"") + name + "\""};
  return bytes;
}

int64_t numberOf(const Fields& f, const char* name, size_t line) {
  const Field* field = find(f, name, Field::Kind::Number);
  if (!field) throw Unusable{line, std::string("no number \"") + name + "\""};
  return field->number;
}

Data dataOf(const std::string& bytes) {
  return Data(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

std::string hexOf(const Data& d) { return capture::toHex(d.data(), d.size()); }
std::string hexOf(const std::string& bytes) {
  return capture::toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class Replayer {
 public:
  Replayer(CommandManager* commands, PacketManager* packets) : commands_(commands), packets_(packets) {}
  ~Replayer() {
    for (auto& [id, command] : inFlight_) commands_->releaseCommand(command);
  }

  void line(const Fields& f, size_t number, Tally& tally) {
    if (find(f, "capture", Field::Kind::Text)) {
      const std::string kind = textOf(f, "capture");
      if (kind == "open") tally.recordedBy = textOf(f, "module") + " on " + textOf(f, "platform");
      if (kind == "closed") tally.closed = textOf(f, "reason");
      return;
    }
    const std::string call = textOf(f, "call");
    if (call == "createCommand") create(f, number, tally);
    else if (call == "interpretPacket") packet(f, number, tally);
    else if (call == "isResponse") verdict(f, number, tally);
    else throw Unusable{number, "no call this build knows: \"" + call + "\""};
  }

 private:
  void differ(Tally& tally, size_t line, const char* call, const char* what, std::string recorded, std::string now) {
    if (recorded != now) tally.differences.push_back({line, call, what, std::move(recorded), std::move(now)});
  }

  void create(const Fields& f, size_t line, Tally& tally) {
    ++tally.creates;
    std::string text = bytesOf(f, "text", line);
    Command* made = commands_->createCommand(text);
    const Field* id = find(f, "cmd", Field::Kind::Text);
    differ(tally, line, "createCommand", "result", id ? "a command" : "null", made ? "a command" : "null");
    if (!made) return;
    if (id) {
      differ(tally, line, "createCommand", "bytes", hexOf(bytesOf(f, "bytes", line)), hexOf(*made));
      if (const Field* name = find(f, "name", Field::Kind::Text)) differ(tally, line, "createCommand", "name", name->text, made->name());
    }
    // The host's command of that address was given back before the address was used again.
    const std::string key = id ? id->text : std::string();
    auto it = inFlight_.find(key);
    if (it != inFlight_.end()) {
      commands_->releaseCommand(it->second);
      it->second = made;
    } else {
      inFlight_.emplace(key, made);
    }
  }

  void packet(const Fields& f, size_t line, Tally& tally) {
    ++tally.packets;
    const std::string received = bytesOf(f, "received", line);
    const std::string after = bytesOf(f, "target", line);
    const int64_t before = numberOf(f, "targetBefore", line);
    if (before < 0 || static_cast<uint64_t>(before) > after.size())
      throw Unusable{line, "\"targetBefore\" is longer than the recorded target"};
    Data receivedData = dataOf(received);
    Data target = dataOf(after.substr(0, static_cast<size_t>(before)));
    const Field* consumedField = find(f, "consumed", Field::Kind::Number);
    // What the host's count held before: a refused packet leaves it as it was.
    const Field* consumedBefore = find(f, "consumedBefore", Field::Kind::Number);
    uint32_t consumed = consumedBefore ? static_cast<uint32_t>(consumedBefore->number) : 0;
    const int32_t code = packets_->interpretPacket(receivedData, target, consumedField ? &consumed : nullptr);
    differ(tally, line, "interpretPacket", "code", std::to_string(numberOf(f, "code", line)), std::to_string(code));
    if (consumedField) differ(tally, line, "interpretPacket", "consumed", std::to_string(consumedField->number), std::to_string(consumed));
    differ(tally, line, "interpretPacket", "target", hexOf(after), hexOf(target));
  }

  void verdict(const Fields& f, size_t line, Tally& tally) {
    ++tally.verdicts;
    const Field* id = find(f, "cmd", Field::Kind::Text);
    const Field* recorded = find(f, "verdict", Field::Kind::Flag);
    if (!id || !recorded) throw Unusable{line, "no \"cmd\" or \"verdict\""};
    auto it = inFlight_.find(id->text);
    if (it == inFlight_.end()) {
      // Made before the capture began: there are no bytes to make it again from.
      ++tally.skipped;
      tally.notes.push_back("line " + std::to_string(line) + ": isResponse of a command made before the capture began: skipped");
      return;
    }
    Data received = dataOf(bytesOf(f, "bytes", line));
    const bool now = it->second->isResponse(received);
    differ(tally, line, "isResponse", "verdict", recorded->flag ? "true" : "false", now ? "true" : "false");
  }

  CommandManager* commands_;
  PacketManager* packets_;
  std::map<std::string, Command*> inFlight_;
};

// Long payloads are shown by their start and their size.
std::string shown(const std::string& value) {
  constexpr size_t kShown = 64;
  if (value.size() <= kShown) return value.empty() ? std::string("(empty)") : value;
  return value.substr(0, kShown) + "... (" + std::to_string(value.size() / 2) + " bytes)";
}

void printText(const Tally& t, std::ostream& out) {
  for (const Difference& d : t.differences)
    out << "line " << d.line << " " << d.call << " " << d.what << ": recorded " << shown(d.recorded) << ", now "
        << shown(d.now) << "\n";
  for (const std::string& note : t.notes) out << note << "\n";
  const size_t calls = t.creates + t.packets + t.verdicts;
  out << "replayed " << calls << " calls (" << t.creates << " createCommand, " << t.packets << " interpretPacket, "
      << t.verdicts << " isResponse";
  if (t.skipped) out << ", " << t.skipped << " skipped";
  out << ")";
  if (!t.recordedBy.empty()) out << " recorded by module " << t.recordedBy;
  out << ": " << t.differences.size() << (t.differences.size() == 1 ? " difference" : " differences") << "\n";
  if (!t.closed.empty()) out << "the capture was closed: " << t.closed << "\n";
}

void printJson(const Tally& t, const std::string& file, std::ostream& out) {
  capture::LineBuilder head;
  head.text("file", file)
      .number("calls", static_cast<int64_t>(t.creates + t.packets + t.verdicts))
      .number("createCommand", static_cast<int64_t>(t.creates))
      .number("interpretPacket", static_cast<int64_t>(t.packets))
      .number("isResponse", static_cast<int64_t>(t.verdicts))
      .number("skipped", static_cast<int64_t>(t.skipped))
      .text("recordedBy", t.recordedBy)
      .text("closed", t.closed)
      .flag("agree", t.differences.empty());
  std::string text = head.finish();
  text.resize(text.size() - 2);  // "}\n": the list of differences goes in
  text += ",\"differences\":[";
  for (size_t i = 0; i < t.differences.size(); ++i) {
    const Difference& d = t.differences[i];
    capture::LineBuilder item;
    item.number("line", static_cast<int64_t>(d.line)).text("call", d.call).text("what", d.what).text("recorded", d.recorded).text("now", d.now);
    std::string one = item.finish();
    one.pop_back();
    text += (i ? "," : "") + one;
  }
  text += "]}\n";
  out << text;
}

}  // namespace

int replayCapture(const std::string& modulePath, const std::string& capturePath, bool json, std::ostream& out,
                  std::ostream& err) {
  std::ifstream in(capturePath, std::ios::binary);
  if (!in) {
    err << "objstore-host: cannot read " << capturePath << "\n";
    return kReplayUnusable;
  }
  ModuleHost module;
  if (!module.load(modulePath)) {
    err << "objstore-host: " << module.error() << "\n";
    return kReplayUnusable;
  }
  if (const int32_t rc = module.initialize(); rc != 0) {
    err << "objstore-host: InterpreterInitialize answered " << rc << "\n";
    return kReplayUnusable;
  }
  Tally tally;
  int status = kReplayAgrees;
  {
    Replayer replayer(module.commandManager(), module.packetManager());
    std::string line;
    size_t number = 0;
    try {
      while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        Fields fields;
        std::string why;
        if (!capture::readLine(line, fields, why)) throw Unusable{number, why};
        replayer.line(fields, number, tally);
      }
    } catch (const Unusable& u) {
      err << "objstore-host: " << capturePath << " line " << u.line << ": " << u.why << "\n";
      status = kReplayUnusable;
    }
  }
  module.uninitialize();
  if (status == kReplayUnusable) return status;
  if (json) printJson(tally, capturePath, out);
  else printText(tally, out);
  return tally.differences.empty() ? kReplayAgrees : kReplayDiffers;
}

}  // namespace objstore::host
