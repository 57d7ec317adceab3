// objstore-log.
#include "LogTool.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "CaptureCommand.h"
#include "LogFiles.h"
#include "LogNames.h"
#include "LogRecord.h"
#include "ModuleHost.h"
#include "ShowOptions.h"
#include "SwitchArguments.h"
#include "config/LocalId.h"
#include "config/Localize.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "config/Settings.h"
#include "logging/BasicLogger.h"
#include "logging/Logger.h"
#include "platform/ErrorCodes.h"
#include "platform/File.h"
#include "platform/PrivateSetup.h"
#include "platform/Registry.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"
#include "system/Exception.h"
#include "system/Mutex.h"

namespace objstore::logtool {

namespace {

namespace fs = std::filesystem;

// Another account may hold the log's mutex: a tool that waits, waits a bounded time.
constexpr uint32_t kMutexWaitMs = 10000;
// kDescription names this default in its text, so the two have to change together.
constexpr int kDefaultKeep = 5;
// parseKeep accepts at most three digits and the usage message for rotate spells the limit out; a
// larger limit needs both changed.
constexpr int kMaxKeep = 999;

const char kUsage[] =
    "Usage: objstore-log [--module PATH] status\n"
    "  or:  objstore-log [--module PATH] on [COMPONENT[=LEVELS]]... [--all LEVELS] [--no-time] [--no-pid] [--no-tid]\n"
    "  or:  objstore-log [--module PATH] off\n"
    "  or:  objstore-log [--module PATH] show [--component NAME]... [--pid N] [--tid N] [--since TIME] [--until TIME] [--grep TEXT] [--follow] [--file PATH]\n"
    "  or:  objstore-log [--module PATH] rotate [--keep N]\n"
    "  or:  objstore-log [--module PATH] clear\n"
    "  or:  objstore-log [--module PATH] capture on [--max-bytes N] | off | status | list\n"
    "  or:  objstore-log [--module PATH] setup DIR\n"
    "  or:  objstore-log --version | --help\n";

const char kDescription[] =
    "Switch, read and rotate the log that every process of the product family writes. The\n"
    "switches are registry values under the module's Local key, sub-key Logger; a running\n"
    "host takes a change up within the five seconds of its switch cache, without a restart.\n"
    "\n"
    "Without --module the module file is the one beside the program, else the one where the\n"
    "package installs it; its name gives the local id (the log file is the local id with\n"
    "\".log\" in the all-users directory) and communicationconfig.xml beside it names the\n"
    "vendor whose registry tree holds the switches.\n"
    "\n"
    "Commands:\n"
    "  status      the log file (path, size, time of the last record), the key of the\n"
    "              switches, every switch in force with its meaning (a missing one shows its\n"
    "              default and says so), whether a process of this user could write a\n"
    "              record now and, if not, why and what to do, and the key's values as reg\n"
    "              query shows them\n"
    "  on          logging on; the header switches on unless --no-time, --no-pid, --no-tid;\n"
    "              each COMPONENT=LEVELS sets that component's mask (every level when no\n"
    "              LEVELS), --all LEVELS the mask of every component. Nothing is written\n"
    "              when any argument is wrong.\n"
    "  off         logging off (startLog 0)\n"
    "  show        the records, fields aligned, indentation kept; a line that is not a\n"
    "              record is shown as it is after \"?? \". --component (repeatable), --pid,\n"
    "              --tid, --since, --until and --grep (text of the record) filter;\n"
    "              --follow goes on with new records, across rotation and a new file;\n"
    "              --file reads another file\n"
    "  rotate      under the log's mutex: FILE.N-1 becomes FILE.N and so on, FILE's content\n"
    "              becomes FILE.1, and FILE a new, empty log of the same owner and mode, so\n"
    "              that every user's processes go on logging; --keep N rotated files are\n"
    "              kept (default 5)\n"
    "  clear       under the log's mutex: the log's content goes, the file stays (empty, of\n"
    "              the same owner and mode)\n"
    "  setup       a private set-up of this user's in DIR, laid out as the machine's shared\n"
    "              directory: the log, registry/ (the store, made here) and locks/; logging\n"
    "              on there. Prints the environment that points hosts and tools at it, as\n"
    "              shell commands: eval \"$(objstore-log setup DIR)\" (natively; on Windows\n"
    "              only the log moves, the switches stay in the system's registry)\n"
    "\n"
    "LEVELS: comma-separated levels, each one bit in decimal (1, 2, 4, 8, 16 ...), a mask\n"
    "in hexadecimal (0x0A) or a name: None, L1, L2, L4, L8, L16, All, trace (8, the level of\n"
    "the module's traces). N of --pid and --tid: decimal or 0x hexadecimal. TIME: a date, or\n"
    "a date and time to the minute, second or millisecond: 2024/05/17-09:30:00.250 as the\n"
    "records write it, or 2024-05-17T09:30; --until includes all of the time it names.\n"
    "\n"
    "Switching and rotating the machine's log: root does it once (objstore-log on as root\n"
    "makes the product's keys, which every user may then write); rotate and clear make the\n"
    "new log in the all-users directory, which only its owner may. Without the registry\n"
    "service (objstored(8)) nothing is switched: start it, or use a private set-up.\n"
    "\n"
    "Exit status 0 on success; 1 when nothing was found, a switch was refused or an\n"
    "operation failed; 2 for bad usage.\n"
    "\n";

// An empty why prints the usage text alone. Returns the exit status, so a caller can end with
// "return usage(...)".
int usage(std::ostream& err, const std::string& why = std::string()) {
  if (!why.empty()) err << "objstore-log: " << why << "\n";
  err << kUsage;
  return kExitUsage;
}

// Where the tool finds the log, the key and the mutex: the module's own code says.
struct Context {
  std::string logPath;  // as the platform's file calls take it
  // The path as the module's logger holds it; logPath is made from this one by nativePath.
  std::string logicPath;
  std::string mutexName;
  std::string keyPath;  // below HKEY_LOCAL_MACHINE
};

bool makeContext(const std::string& modulePath, Context& ctx, std::ostream& err) {
  try {
    Localize::createInstance(ModuleIdentity::atPath(modulePath));
    ctx.keyPath = Localize::getInstance().registryPath(Localize::kScopeLocal) + kLoggerSubKey;
    // The module's logger places its file and names its mutex; a logger made here, and
    // never written with, says where.
    const std::string text = Logger::logPathText();
    BasicLogger placement(text, 15);
    ctx.logicPath = placement.path();
    ctx.mutexName = placement.mutexName();
    if (ctx.mutexName.empty()) {
      // A logger that cannot have its mutex places nothing. Switching and reading need no
      // mutex; status says why it cannot be had, rotate and clear fail on it. The logger
      // takes both from this same text, as below.
      const size_t slash = text.rfind('\\');
      ctx.mutexName = "VRLOG_" + text.substr(slash == std::string::npos ? 0 : slash + 1);
      ctx.logicPath = text;
    }
  } catch (const Win32Exception& e) {
    err << "objstore-log: cannot tell the log and the key of the module " << modulePath << ": " << e.message()
        << " (" << e.code() << "): give the module with --module PATH\n";
    return false;
  }
  ctx.logPath = platform::nativePath(ctx.logicPath);
  return true;
}

// For messages only. The registry calls take the path without this prefix, since the root key is
// passed to them separately.
std::string displayKey(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

// ---- status ----

struct RawValue {
  std::string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// Answers null for a type it does not know, so each caller has to supply its own wording for that
// case.
const char* typeName(uint32_t type) {
  switch (type) {
    case platform::kRegNone: return "REG_NONE";
    case platform::kRegSz: return "REG_SZ";
    case platform::kRegExpandSz: return "REG_EXPAND_SZ";
    case platform::kRegBinary: return "REG_BINARY";
    case platform::kRegDword: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return nullptr;
  }
}

// As reg query writes a value: four blanks, name, type and data, four blanks between.
std::string queryLine(const RawValue& v) {
  const char* type = typeName(v.type);
  std::string line = "    " + (v.name.empty() ? std::string("(Default)") : v.name) + "    ";
  line += type ? type : "REG_0x" + std::to_string(v.type);
  line += "    ";
  // A REG_DWORD whose data is not exactly four bytes does not enter this branch; it ends up in the
  // hexadecimal dump below, which makes no assumption about length.
  if (v.type == platform::kRegDword && v.data.size() == 4) {
    // The data is stored lowest byte first: 0a 00 00 00 becomes 0xa. The top byte is made unsigned
    // before the shift, because moving a set high bit into the sign of an int would be wrong.
    const uint32_t n = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", n);
    line += hex;
  } else if (v.type == platform::kRegSz || v.type == platform::kRegExpandSz) {
    // Stops at the first zero byte, so the terminator stored with the string is not printed, nor
    // is anything after it.
    for (uint8_t b : v.data) {
      if (b == 0) break;
      line += static_cast<char>(b);
    }
  } else {
    // All remaining types are dumped as two digits a byte without separators: the bytes 01 00 ff
    // are written 0100FF.
    static const char digits[] = "0123456789ABCDEF";
    for (uint8_t b : v.data) {
      line += digits[b >> 4];
      line += digits[b & 15];
    }
  }
  return line;
}

// The key's values in the registry's own order; false when the key cannot be opened, with
// the registry's answer in code.
bool readValues(const std::string& keyPath, std::vector<RawValue>& values, int32_t& code) {
  code = RegistryKey64::tryOpen(keyPath, platform::localMachineKey(), RegistryKey64::kReadAccess);
  if (code != platform::kErrorSuccess) return false;
  try {
    RegistryKey64 key(keyPath, false, platform::localMachineKey(), RegistryKey64::kReadAccess);
    std::list<std::string> names;
    key.getValueNames(names);
    for (const std::string& name : names) {
      RawValue v;
      v.name = name;
      uint32_t size = 0;
      if (platform::regQueryValue(key.handle(), name.c_str(), &v.type, nullptr, &size) != 0) continue;
      v.data.resize(size);
      if (platform::regQueryValue(key.handle(), name.c_str(), &v.type, v.data.data(), &size) != 0) continue;
      v.data.resize(size);
      values.push_back(std::move(v));
    }
    return true;
  } catch (const Win32Exception&) {
    return false;
  }
}

// A switch as found in the key. value counts only when dword is true; type is kept so that inForce
// can say what was found in place of a REG_DWORD.
struct Switch {
  bool present = false;
  bool dword = false;
  uint32_t value = 0;
  uint32_t type = 0;
};

// Looks a switch up in the values readValues collected, not in the registry, so that all of status
// describes one reading of the key. When nothing matches, present stays false.
Switch findSwitch(const std::vector<RawValue>& values, const std::string& name) {
  Switch s;
  for (const RawValue& v : values) {
    // Equal lengths are required before the characters are compared, so the loop stays within both
    // names. Case is ignored, as the registry does; the casts are there because tolower is
    // undefined for a negative char.
    bool same = v.name.size() == name.size();
    for (size_t i = 0; same && i < name.size(); ++i)
      same = std::tolower(static_cast<unsigned char>(v.name[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (!same) continue;
    s.present = true;
    s.type = v.type;
    s.dword = v.type == platform::kRegDword && v.data.size() == 4;
    // value is set only for a well-formed REG_DWORD, by the same byte order queryLine uses.
    if (s.dword)
      s.value = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
  }
  return s;
}

// What the module reads for a switch: its value, or the default when it is missing or not
// a REG_DWORD (the module writes its default over such a value on its next read).
uint32_t inForce(const Switch& s, uint32_t defaultValue, std::string& note) {
  if (!s.present) {
    note = "   (missing: the default)";
    return defaultValue;
  }
  if (!s.dword) {
    const char* type = typeName(s.type);
    note = std::string("   (a ") + (type ? type : "value of another type") + ", not a REG_DWORD: the default)";
    return defaultValue;
  }
  return s.value;
}

// The time of the last record that has one, from the file's last 64 KiB.
std::string lastRecordTime(const std::string& path, uint64_t size) {
  std::string tail;
  // A file of 100000 bytes is read from 34464. The first piece is then usually the rest of a cut
  // line; having lost the front of its time column, it yields no time and does no harm.
  const uint64_t from = size > 65536 ? size - 65536 : 0;
  if (!readFileRange(path, from, 65536, tail, nullptr)) return std::string();
  LineSplitter lines;
  std::string last;
  // Each record with a time overwrites the one before, so the last one stands at the end. An
  // unfinished last line stays in the splitter and is not looked at.
  lines.feed(tail, [&](std::string_view line, bool crlf) {
    const LogRecord r = parseRecord(line, crlf, moduleSyntax());
    if (r.isRecord && !r.time.empty()) last = r.time;
  });
  return last;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string codeText(int32_t code) { return systemMessage(code) + " (" + std::to_string(code) + ")"; }

// What would stop a record of a process of this user now, as the record goes: the
// switches read from the registry, the gate's Local key, the log's mutex, the log file.
// One line each, with what to do; none when a record can be written.
std::vector<std::string> recordObstacles(const Context& ctx, int32_t keyCode, bool gateOpen) {
  std::vector<std::string> why;
  const std::string registry = registryFailureReason(keyCode);
  if (!registry.empty()) {
    why.push_back(registry);
  } else {
    if (keyCode != platform::kErrorSuccess && keyCode != platform::kErrorFileNotFound)
      why.push_back("the switches cannot be read: " + codeText(keyCode) +
                    ", so a process of this user takes logging as off");
    if (!gateOpen)
      why.push_back("the module's Local key " + displayKey(Localize::getInstance().registryPath(Localize::kScopeLocal)) +
                    " cannot be opened for writing by this user, and the module logs only where it can: "
                    "a key that objstore-log on makes is every user's");
  }
  try {
    Mutex mutex(false, ctx.mutexName, true);
  } catch (const Win32Exception& e) {
    why.push_back(mutexFailureReason(ctx.mutexName, e.code()));
  }
  platform::FileHandle file = platform::openSharedFile(ctx.logicPath, false, platform::FileDisposition::OpenExisting, nullptr);
  if (file) {
    platform::closeFile(file);
  } else {
    const int32_t code = platform::lastError();
    const std::string dir = directoryOf(ctx.logPath);
    std::error_code ec;
    if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound) {
      if (!mayCreateFileIn(dir))
        why.push_back("there is no log file, and this user may not make one in " + dir + ": " +
                      logFileAdvice(ctx.logPath, LogFileTrouble::Missing));
    } else if (!fs::is_regular_file(fs::symlink_status(ctx.logPath, ec))) {
      why.push_back("something that is no regular file has the log's name: " +
                    logFileAdvice(ctx.logPath, LogFileTrouble::NotAFile));
    } else {
      why.push_back("the log file cannot be opened for writing by this user: " + codeText(code) + ": " +
                    logFileAdvice(ctx.logPath, LogFileTrouble::NotWritable));
    }
  }
  return why;
}

int status(const Context& ctx, std::ostream& out) {
  out << "log file:      " << ctx.logPath << "\n";
  std::string ignored;
  uint64_t size = 0;
  if (readFileRange(ctx.logPath, 0, 0, ignored, &size)) {
    out << "  size:        " << size << " bytes\n";
    const std::string last = lastRecordTime(ctx.logPath, size);
    out << "  last record: " << (last.empty() ? std::string("none with a time") : last) << "\n";
  } else if (std::error_code ec; fs::exists(fs::symlink_status(ctx.logPath, ec))) {
    out << "  (it is no regular file: no record is written to it)\n";
  } else if (mayCreateFileIn(directoryOf(ctx.logPath))) {
    out << "  (there is no log file: the next record makes it)\n";
  } else {
    out << "  (there is no log file: only a process that may write " << directoryOf(ctx.logPath) << " makes it)\n";
  }
  int rotated = 0;
  std::error_code ec;
  while (fs::exists(ctx.logPath + "." + std::to_string(rotated + 1), ec)) ++rotated;
  if (rotated) out << "  rotated:     " << rotated << " (" << ctx.logPath << ".1 is the newest)\n";
  out << "  mutex:       " << ctx.mutexName << "\n";

  out << "key:           " << displayKey(ctx.keyPath) << "\n";
  std::vector<RawValue> values;
  int32_t keyCode = 0;
  const bool keyThere = readValues(ctx.keyPath, values, keyCode);
  if (!keyThere && keyCode == platform::kErrorFileNotFound)
    out << "  (the key is missing: every switch has its default)\n";
  else if (!keyThere)
    out << "  (the key cannot be read: " << codeText(keyCode) << ": every switch has its default)\n";
  bool gateOpen = false;
  try {
    gateOpen = Settings::localKeyWritable(Localize::getInstance());
  } catch (const Win32Exception&) {
  }
  if (!gateOpen)
    out << "  the module's Local key " << displayKey(Localize::getInstance().registryPath(Localize::kScopeLocal))
        << " cannot be opened for writing: the module logs nothing\n";

  std::string note;
  const uint32_t start = inForce(findSwitch(values, kStartLog), 0, note);
  out << "logging:       " << (start ? "on" : "off") << " (" << kStartLog << " " << start << ")" << note << "\n";
  const std::vector<std::string> obstacles = recordObstacles(ctx, keyCode, gateOpen);
  if (obstacles.empty()) {
    out << "  records:     a process of this user can write one now\n";
  } else {
    out << "  records:     a process of this user cannot write one now:\n";
    for (const std::string& line : obstacles) out << "    - " << line << "\n";
  }
  const uint32_t all = inForce(findSwitch(values, components::All.nameRef()), components::All.level(), note);
  out << "All:           " << describeMask(all) << note << "\n";

  out << "header switches:\n";
  for (const HeaderSwitch& h : kHeaderSwitches) {
    const uint32_t v = inForce(findSwitch(values, h.name), kHeaderDefault, note);
    char line[128];
    std::snprintf(line, sizeof line, "  %-20s %u: %s %s", h.name, v, h.meaning, v ? "written" : "left out");
    out << line << note << "\n";
  }

  out << "components whose mask differs from its default:\n";
  std::map<uint32_t, std::string> missing;  // default -> names
  int differing = 0;
  for (const LoggerComponent* c : moduleComponents()) {
    if (c == &components::All) continue;
    const Switch s = findSwitch(values, c->nameRef());
    if (!s.present || !s.dword) {
      std::string& names = missing[c->level()];
      names += (names.empty() ? "" : ", ") + c->nameRef();
      if (s.present) names += " (not a REG_DWORD)";
      continue;
    }
    if (s.value == c->level()) continue;
    char line[160];
    std::snprintf(line, sizeof line, "  %-16s %s, default %s", c->nameRef().c_str(), describeMask(s.value).c_str(),
                  describeMask(c->level()).c_str());
    out << line << "\n";
    ++differing;
  }
  if (!differing) out << "  none\n";
  if (!missing.empty()) {
    out << "components missing from the key, at their defaults:\n";
    for (const auto& [mask, names] : missing) out << "  " << describeMask(mask) << ": " << names << "\n";
  }

  out << "\nvalues of the key, as reg query shows them:\n";
  if (keyThere) {
    out << "\n" << displayKey(ctx.keyPath) << "\n";
    for (const RawValue& v : values) out << queryLine(v) << "\n";
  }
  return kExitOk;
}

// ---- on / off ----

// What to do when a switch cannot be written with code: empty when there is nothing to add.
std::string switchAdvice(const Context& ctx, int32_t code) {
  const std::string service = registryFailureReason(code);
  if (!service.empty()) return service;
  if (code == platform::kErrorAccessDenied) {
    const std::string local = displayKey(Localize::getInstance().registryPath(Localize::kScopeLocal));
    return "this user may not write the key: root makes the product's keys once, objstore-log on as root, "
           "and every user may switch them from then on; a key made with objstore-reg add is root's "
           "and its maker's alone (as root, objstore-reg delete \"" + local + "\" /f, then objstore-log on)";
  }
  return std::string();
}

int writeSwitches(const Context& ctx, const SwitchChange& change, std::ostream& out, std::ostream& err) {
  Settings settings;
  for (const auto& [name, value] : change.values) {
    if (!settings.setDword(kLoggerSubKey, name, value, Settings::kLocal)) {
      const int32_t code = platform::lastError();
      err << "objstore-log: cannot write " << name << " under " << displayKey(ctx.keyPath) << ": "
          << systemMessage(code) << " (" << code << ")";
      const std::string advice = switchAdvice(ctx, code);
      err << (advice.empty() ? std::string() : "; " + advice) << "\nNothing more was written.\n";
      return kExitNothing;
    }
  }
  out << displayKey(ctx.keyPath) << "\n";
  for (const auto& [name, value] : change.values) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-20s 0x%x", name.c_str(), value);
    out << line << "\n";
  }
  out << "A running host takes this up within 5 seconds.\n";
  return kExitOk;
}

// ---- show ----

int show(const ShowOptions& options, const std::string& path, std::ostream& out, std::ostream& err) {
  std::string ignored;
  if (!options.follow && !readFileRange(path, 0, 0, ignored, nullptr)) {
    err << "objstore-log: there is no log file " << path << "\n";
    return kExitNothing;
  }
  // Lines that are not records are always shown, but only records found answer "found".
  size_t shown = 0;
  std::string line;
  const LogFollower::Sink sink = [&](std::string_view text, bool complete) {
    const LogRecord r = parseRecord(text, complete, moduleSyntax());
    if (r.isRecord && !options.matches(r)) return;
    line = formatRecord(r);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (r.isRecord) ++shown;
  };
  LogFollower follower(path);
  follower.poll(sink);
  if (!options.follow) {
    follower.flushPartial(sink);
    if (shown) return kExitOk;
    uint64_t size = 0;
    if (readFileRange(path, 0, 0, ignored, &size) && size == 0)
      err << "objstore-log: the log " << path << " is empty: nothing was logged since it was made or cleared "
          << "(objstore-log status says whether logging is on and whether this user's processes can write)\n";
    else
      err << "objstore-log: no record in " << path << " matches\n";
    return kExitNothing;
  }
  while (out.flush()) {
    if (follower.poll(sink) == 0) std::this_thread::sleep_for(kFollowPollInterval);
  }
  return kExitOk;
}

// ---- the command line ----

// ---- setup ----

// text as one word of the shell, in single quotes.
std::string shellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

int setup(const std::string& modulePath, const std::string& dir, std::ostream& out, std::ostream& err) {
  platform::PrivateSetup made;
  std::string why;
  if (!platform::makePrivateSetup(dir, localIdFromFileName(modulePath) + ".log", made, why)) {
    err << "objstore-log: no private set-up in " << dir << ": " << why << "\n";
    return kExitNothing;
  }
  platform::usePrivateSetup(made);
  Context ctx;
  if (!makeContext(modulePath, ctx, err)) return kExitNothing;
  std::ostringstream switched;
  if (writeSwitches(ctx, parseOnArguments({}).change, switched, err) != kExitOk) return kExitNothing;
  out << "# A private set-up in " << made.directory << ": the log " << ctx.logPath << ", the store in "
      << made.directory << "/registry, the lock files in " << made.directory << "/locks; logging on:\n";
  std::istringstream lines(switched.str());
  for (std::string line; std::getline(lines, line);) out << "#   " << line << "\n";
  out << "# Point this shell's hosts and tools at it with: eval \"$(objstore-log setup " << shellWord(dir) << ")\"\n";
  for (const auto& [name, value] : made.environment) out << "export " << name << "=" << shellWord(value) << "\n";
  return kExitOk;
}

int help(std::ostream& out) {
  out << kUsage << "\n" << kDescription << kCaptureDescription << platform::sharedStateHelp(defaultModuleLocalId() + ".log");
  return kExitOk;
}

// keep is written only on success, so the caller's default survives a refusal. "007" is accepted
// as 7, "000" and "1000" are refused.
bool parseKeep(const std::string& text, int& keep) {
  // At most three digits also means that n cannot exceed 999 in the loop, so the multiplication
  // cannot overflow.
  if (text.empty() || text.size() > 3) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > kMaxKeep) return false;
  keep = n;
  return true;
}

}  // namespace

int runLogTool(const std::vector<std::string>& all, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args = all;
  std::string modulePath;
  if (args.size() >= 2 && args[0] == "--module") {
    modulePath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage(err);
  const std::string verb = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (verb == "--help" || verb == "-h") return rest.empty() ? help(out) : usage(err);
  if (verb == "--version") {
    if (!rest.empty()) return usage(err);
    out << "objstore-log " << OBJSTORE_VERSION << "\n";
    return kExitOk;
  }

  if (verb == "capture") {
    if (modulePath.empty()) modulePath = host::defaultModulePath();
    Context ctx;
    if (!makeContext(modulePath, ctx, err)) return kExitUsage;
    return runCapture(rest, out, err);
  }

  // Everything the command says is checked before anything is looked up or written.
  SwitchParse on;
  ShowParse shown;
  int keep = kDefaultKeep;
  if (verb == "on") {
    on = parseOnArguments(rest);
    if (on.result == ParseResult::Usage) return usage(err, on.message);
    if (on.result == ParseResult::Refused) {
      err << "objstore-log: " << on.message << "\nNothing was written.\n";
      return kExitNothing;
    }
  } else if (verb == "show") {
    shown = parseShowArguments(rest);
    if (shown.result == ParseResult::Usage) return usage(err, shown.message);
    if (shown.result == ParseResult::Refused) {
      err << "objstore-log: " << shown.message << "\n";
      return kExitNothing;
    }
  } else if (verb == "rotate") {
    if (!(rest.empty() || (rest.size() == 2 && rest[0] == "--keep" && parseKeep(rest[1], keep))))
      return usage(err, "rotate takes --keep N, N from 1 to 999");
  } else if (verb == "off" || verb == "status" || verb == "clear") {
    if (!rest.empty()) return usage(err, verb + " takes no arguments");
  } else if (verb == "setup") {
    if (rest.size() != 1 || rest[0].empty() || rest[0][0] == '-') return usage(err, "setup takes one directory: setup DIR");
  } else {
    return usage(err, "unknown command " + verb);
  }

  if (verb == "show" && !shown.options.file.empty()) return show(shown.options, shown.options.file, out, err);
  if (modulePath.empty()) modulePath = host::defaultModulePath();
  if (verb == "setup") return setup(modulePath, rest[0], out, err);
  Context ctx;
  if (!makeContext(modulePath, ctx, err)) return kExitNothing;
  if (verb == "status") return status(ctx, out);
  if (verb == "on") return writeSwitches(ctx, on.change, out, err);
  if (verb == "off") {
    SwitchChange change;
    change.values.emplace_back(kStartLog, 0u);
    return writeSwitches(ctx, change, out, err);
  }
  if (verb == "show") return show(shown.options, ctx.logPath, out, err);
  std::string why;
  const LogFile log{ctx.logPath, ctx.mutexName};
  const FileResult result = verb == "rotate" ? rotateLog(log, keep, kMutexWaitMs, why) : clearLog(log, kMutexWaitMs, why);
  if (result != FileResult::Done) {
    err << "objstore-log: " << why << "\n";
    return kExitNothing;
  }
  if (verb == "rotate")
    out << ctx.logPath << " -> " << ctx.logPath << ".1 (keeping " << keep << "); " << ctx.logPath
        << " is a new, empty log of the same owner and mode\n";
  else
    out << ctx.logPath << " emptied (the same file owner and mode)\n";
  return kExitOk;
}

}  // namespace objstore::logtool
