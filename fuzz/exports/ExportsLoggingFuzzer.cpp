// The host's calls (HostCalls.h) with logging switched on in a registry and an all-users
// directory of this process's own, between records of every component at every level,
// scopes of the host's own around them and deletions of the log file. The switches come
// from the input's head. After each input the log is read back as objstore-log reads it:
// every line a whole record, its header columns as the switches say, the host's records
// exactly those the switches let through, in order and at their scope's depth, the
// module's own only where its levels are switched on; and every gate decision is the one
// the switches give.
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "LogNames.h"
#include "LogRecord.h"
#include "config/Localize.h"
#include "config/RegistryKey64.h"
#include "logging/LogScope.h"
#include "logging/Logger.h"
#include "platform/ProcessInfo.h"
#include "platform/Registry.h"

namespace {

using namespace objstore;
using fuzz::Input;

constexpr int kMaxSteps = 64;
constexpr size_t kMaxScopes = 8;

std::string gLoggerKey;  // the Local scope's "Logger" key

// The switches as written for this input; a name that is not here is missing.
struct Switches {
  std::map<std::string, uint32_t> values;
  uint32_t read(const std::string& name, uint32_t missing) const {
    auto it = values.find(name);
    return it == values.end() ? missing : it->second;
  }
  bool header(const char* name) const { return read(name, 1) != 0; }
  bool enabled(const LoggerComponent& c, uint32_t level) const {
    if (level & LogLevel::L1) return true;
    if (read("startLog", 0) == 0) return false;
    return (level & (read("All", LogLevel::All) | read(c.nameRef(), c.level()))) != 0;
  }
};

// Missing, 0, 1 or a word of the input.
void chooseSwitch(Input& in, Switches& s, const std::string& name, uint8_t how) {
  switch (how % 4) {
    case 0: break;
    case 1: s.values[name] = 0; break;
    case 2: s.values[name] = 1; break;
    case 3: s.values[name] = in.word(); break;
  }
}

Switches writeSwitches(Input& in) {
  Switches s;
  const uint8_t head = in.byte();
  chooseSwitch(in, s, "startLog", head % 4 == 0 ? 2 : head);  // mostly on
  const uint8_t columns = in.byte();
  for (int i = 0; i < 3; ++i) chooseSwitch(in, s, logtool::kHeaderSwitches[i].name, columns >> (2 * i));
  const auto& all = logtool::moduleComponents();
  for (int n = in.byte() % 4; n > 0; --n) {
    const LoggerComponent* c = all[in.byte() % all.size()];
    s.values[c->nameRef()] = in.word();
  }
  RegistryKey64 local(gLoggerKey, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  local.recurseDeleteKey(gLoggerKey, platform::localMachineKey());
  RegistryKey64 key(gLoggerKey, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
  for (const auto& [name, value] : s.values) key.setValue(name, value);
  return s;
}

// One level bit, or none.
uint32_t levelOf(uint8_t b) { return b % 33 == 32 ? 0 : 1u << (b % 33); }

std::string hostText(Input& in) {
  std::string text = "fz";
  for (char c : in.bytes(255)) text += static_cast<char>(' ' + static_cast<uint8_t>(c) % 95);
  return text;
}

struct Expected {
  std::string component;
  int indent;
  std::string text;
};

struct Scope {
  std::unique_ptr<LogScope> scope;
  bool active;
  std::string name;
  bool logger;  // made with the logger (a scope keeps the one it was given)
};

// The host's own records and scopes, with what the log must show of them.
class HostLog {
 public:
  HostLog(Input& in, const Switches& s) : in_(in), s_(s) {}

  void step(int what) {
    const auto& all = logtool::moduleComponents();
    const bool logger = BasicLogger::gateLogger() != nullptr;
    switch (what % 4) {
      case 0: {
        const LoggerComponent& c = *all[in_.byte() % all.size()];
        const uint32_t level = levelOf(in_.byte());
        const std::string text = hostText(in_);
        const bool open = isLogging(c, level);
        if (open != (logger && s_.enabled(c, level))) __builtin_trap();
        if (open) {
          BasicLogger::getInstance().log(c, level, text);
          expected.push_back({c.nameRef(), depth_, text});
        }
        break;
      }
      case 1: {
        if (scopes_.size() == kMaxScopes) break;
        const LoggerComponent& c = *all[in_.byte() % all.size()];
        const uint32_t level = levelOf(in_.byte());
        const bool enabled = in_.byte() & 1;
        Scope scope{nullptr, enabled && logger && s_.enabled(c, level), hostText(in_), logger};
        scope.scope = std::make_unique<LogScope>(logger ? &BasicLogger::getInstance() : nullptr, c, scope.name,
                                                 level, enabled);
        if (scope.active) expected.push_back({c.nameRef(), depth_++, "+" + scope.name});
        components_.push_back(&c);
        scopes_.push_back(std::move(scope));
        break;
      }
      case 2:
        if (!scopes_.empty()) {
          const std::string text = hostText(in_);
          scopes_.back().scope->message(text);
          if (scopes_.back().logger && s_.enabled(*components_.back(), LogLevel::L8))
            expected.push_back({components_.back()->nameRef(), depth_,
                                (scopes_.back().active ? scopes_.back().name : std::string()) + text});
        }
        break;
      case 3:
        if (!scopes_.empty()) {
          const uint8_t rc = in_.byte();
          if (rc & 1) scopes_.back().scope->returnCodeText = std::to_string(rc >> 1);
          close();
        } else if (logger) {
          // What an administrator's tool may do between records: the next one makes it anew.
          BasicLogger::getInstance().deleteLogFile();
          expected.clear();
        }
        break;
    }
  }

  // Before the logger can go (a stop, the end of the input).
  void closeAll() {
    while (!scopes_.empty()) close();
  }

  std::vector<Expected> expected;

 private:
  void close() {
    Scope& top = scopes_.back();
    const std::string rc = top.scope->returnCodeText;
    top.scope.reset();
    if (top.active)
      expected.push_back({components_.back()->nameRef(), --depth_, "-" + top.name + (rc.empty() ? "" : " rc=" + rc)});
    scopes_.pop_back();
    components_.pop_back();
  }

  Input& in_;
  const Switches& s_;
  std::vector<Scope> scopes_;
  std::vector<const LoggerComponent*> components_;
  int depth_ = 0;
};

bool hostsText(const std::string& text) {
  return text.rfind("fz", 0) == 0 || text.rfind("+fz", 0) == 0 || text.rfind("-fz", 0) == 0;
}

void checkLog(const Switches& s, const std::vector<Expected>& expected) {
  std::string content;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::privateRoot() / "allusers")) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    std::filesystem::remove(entry.path());
  }
  const bool time = s.header("Clocktime_In_Header"), pid = s.header("Proc_Id_In_Header"),
             tid = s.header("Thread_Id_In_Header");
  const bool objInterpreter = s.enabled(components::ObjInterpreter, LogLevel::L2) ||
                              s.enabled(components::ObjInterpreter, LogLevel::L8);
  const bool interpreters = s.enabled(components::Interpreters, LogLevel::L8);
  size_t next = 0;
  logtool::LineSplitter lines;
  lines.feed(content, [&](std::string_view line, bool crlf) {
    const logtool::LogRecord r = logtool::parseRecord(line, crlf, logtool::moduleSyntax());
    if (!r.isRecord) __builtin_trap();
    if (r.time.empty() == time || r.hasPid != pid || r.hasTid != tid) __builtin_trap();
    if (pid && r.pid != static_cast<uint32_t>(getpid())) __builtin_trap();
    if (tid && r.tid != platform::currentThreadId()) __builtin_trap();
    if (hostsText(r.text)) {
      if (next == expected.size()) __builtin_trap();
      const Expected& e = expected[next++];
      if (r.component != e.component || r.indent != e.indent || r.text != e.text) __builtin_trap();
    } else if (!(r.component == "ObjInterpreter" && objInterpreter) &&
               !(r.component == "Interpreters" && interpreters)) {
      __builtin_trap();
    }
  });
  if (lines.hasPartial() || next != expected.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makePrivateRoot();
  // The module's Local key, as a running module names it.
  if (interpreterInitialize() != 0) std::abort();
  gLoggerKey = Localize::getInstance().registryPath(Localize::kScopeLocal) + "\\" + logtool::kLoggerSubKey;
  interpreterUninitialize();
  destroyManagers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const Switches switches = writeSwitches(in);
  HostLog log(in, switches);
  {
    fuzz::Host host(in, false);
    if (interpreterInitialize() != 0) __builtin_trap();
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
      const uint8_t what = in.byte();
      if (what % 2) {
        log.step(what >> 1);
        continue;
      }
      const int call = (what >> 1) % fuzz::Host::kCalls;
      if (call == 1) log.closeAll();  // a stop may end the logger
      host.step(call);
    }
    log.closeAll();
  }
  checkLog(switches, log.expected);
  return 0;
}
