// What the whole-system tests share: a host that loads a module file by path and talks to
// it only through the four exports and the host interfaces, one round of a host's work
// with every kind of device answer and the verdict each must get, the tally of verdicts,
// and the module's log file read back record by record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objstore/Interpreter.h"
#include "platform/DynamicLibrary.h"

namespace objstore::test {

// The module file beside the test executable (bin/vlkrobjs.so or .dll).
std::string builtModulePath();

// A module file loaded as a product host loads it.
class HostedModule {
 public:
  explicit HostedModule(const std::string& path);
  bool loaded() const { return initialize_ && uninitialize_ && commands_ && packets_; }
  const std::string& error() const { return library_.error(); }

  int32_t initialize() const { return initialize_(); }
  int32_t uninitialize() const { return uninitialize_(); }
  CommandManager* commands() const { return commands_(); }
  PacketManager* packets() const { return packets_(); }

 private:
  platform::DynamicLibrary library_;
  InterpreterInitializeFunction initialize_ = nullptr;
  InterpreterUninitializeFunction uninitialize_ = nullptr;
  GetCommandManagerFunction commands_ = nullptr;
  GetPacketManagerFunction packets_ = nullptr;
};

// How many checks of each kind came out right and wrong; the first wrong ones described.
class Verdicts {
 public:
  void check(const std::string& kind, bool right, const std::string& detail = std::string());
  void merge(const Verdicts& other);
  uint64_t right(const std::string& kind) const;
  uint64_t wrong() const;
  uint64_t total() const;
  const std::map<std::string, std::pair<uint64_t, uint64_t>>& counts() const { return counts_; }
  const std::vector<std::string>& firstWrong() const { return firstWrong_; }

  // One line per kind: "verdict<TAB>kind<TAB>right<TAB>wrong", then "wrong<TAB>detail" lines.
  std::string serialize() const;
  // Adds the verdict lines of serialized text; other lines are ignored.
  void parse(const std::string& text);

 private:
  std::map<std::string, std::pair<uint64_t, uint64_t>> counts_;
  std::vector<std::string> firstWrong_;
};

// The kinds of check one round makes, each exactly once.
const std::vector<std::string>& checkKinds();

// Log records one round writes with every switch at its default (startLog on): the two
// getter traces, the command list's entry, item and exit records, three refused packets.
constexpr int kRecordsPerRound = 8;
// Of those, the refusals, written under "Interpreters"; the others under "ObjInterpreter".
constexpr int kRefusalsPerRound = 3;

// One round of a host's work for request identifier id: it starts the module once more,
// makes commands from property text, passes every kind of device answer through
// interpretPacket into a target of its own and asks isResponse, releases everything and
// stops once. Every outcome is checked into verdicts.
void hostRound(const HostedModule& module, uint32_t id, Verdicts& verdicts);

// The records of the module's log, as the log check reads them.
struct LogRecord {
  uint32_t pid = 0;
  uint32_t tid = 0;
  std::string component;
  std::string text;  // with the indentation
};

struct LogTally {
  uint64_t records = 0;
  uint64_t malformed = 0;  // not whole, not in the record format, or not a record this system writes
  std::vector<std::string> firstMalformed;
  std::map<std::string, uint64_t> byText;                     // component + "|" + text
  std::map<uint32_t, std::map<uint32_t, uint64_t>> byThread;  // pid -> tid -> records
  uint64_t count(const std::string& component, const std::string& text) const;
  uint64_t ofComponent(const std::string& component) const;
};

// Reads the log file (missing: no records); every record must be one line ended by CR LF
// with the time, pid= and tid= in front and a text the module writes.
LogTally tallyLog(const std::filesystem::path& file);

// The texts the module logs (component, text).
struct KnownRecord {
  const char* component;
  const char* text;
  int perRound;
};
const std::vector<KnownRecord>& knownRecords();

// Ends the process with exit code 9 and a line on stderr when done() is not called within
// the deadline: a hung host fails its test at once.
class Watchdog {
 public:
  Watchdog(int seconds, std::string what);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();
  void done();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::thread thread_;
};

// Threads meet here: wait() returns once count threads have called it, and the barrier
// is ready for the next meeting. (The standard library's barrier of the windows build can
// lose a wake-up without futexes.)
class Meeting {
 public:
  explicit Meeting(int count);
  Meeting(const Meeting&) = delete;
  Meeting& operator=(const Meeting&) = delete;
  ~Meeting();
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string readWholeFile(const std::filesystem::path& file);
void writeWholeFile(const std::filesystem::path& file, const std::string& text);

}  // namespace objstore::test
