// objstore-host: the reference host. It loads the module file as a product host does and
// drives it only through the four exports and the host interfaces: commands from property
// text, received packets through the packet manager, the answer test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigReport.h"
#include "ModuleHost.h"
#include "ModuleVersion.h"
#include "Replay.h"
#include "TreePrinter.h"
#include "config/LocalId.h"
#include "config/Localize.h"
#include "config/LocalizeConfig.h"
#include "config/ModuleIdentity.h"
#include "config/RegistryKey64.h"
#include "elements/ResponseSummary.h"
#include "system/Exception.h"
#include "platform/Environment.h"
#include "platform/PrivateSetup.h"
#include "platform/Registry.h"
#include "platform/SystemPaths.h"

namespace {

using namespace objstore;
using host::ModuleHost;

// usage prints this on standard error and help on standard output; both go on right after it, so
// it must end with a newline.
const char kUsage[] =
    "Usage: objstore-host [--module PATH] COMMAND ...\n"
    "  or:  objstore-host [--module PATH] --version\n"
    "  or:  objstore-host --help\n";

const char kDescription[] =
    "Load the object-store module as a device-communication host does and drive it only\n"
    "through its four exports: build commands from property text, feed it what a device\n"
    "answered, and show whether that answers the command.\n"
    "\n"
    "Without --module the module file is the one beside the program, else the one where the\n"
    "package installs it; communicationconfig.xml beside it names the vendor. Exit status 1:\n"
    "a failure (an unreadable file, a module that does not load or start, \"not an answer\"\n"
    "of match); 2: bad usage.\n"
    "\n"
    "Commands:\n"
    "  demo [--log DIR]        build a command, feed it an answer, show the verdict; with\n"
    "                          --log, logging is switched on in a private set-up in DIR\n"
    "                          (a directory of this user's, as objstore-log setup makes it)\n"
    "                          and the records are shown\n"
    "  request FILE|- [--hex]  a message to a command: request identifier and bytes\n"
    "  match REQUEST RESPONSE  is RESPONSE the answer to the command built from REQUEST?\n"
    "                          exit 0 for an answer, 1 with the reason otherwise\n"
    "  summarize FILE|-        type, identifier, result and element tree of a message\n"
    "  commands                the names of the registered commands\n"
    "  config [FILE]           what the module reads from a configuration file (without\n"
    "                          FILE, communicationconfig.xml beside the module): one line\n"
    "                          NAME = \"VALUE\" per entry, in C escapes, then the vendor\n"
    "                          identity derived from it (registry tree, local id, log file\n"
    "                          and its mutex); a file the module would not use says why and\n"
    "                          shows the built-in vendor table's identity, exit 1\n"
    "  roundtrip [BYTES [ROUNDS]]\n"
    "                          time the main job: createCommand, interpretPacket,\n"
    "                          isResponse, releaseCommand on a method call and an answer of\n"
    "                          BYTES each (default 128, at most 65536), median of 11\n"
    "                          batches of ROUNDS\n"
    "  replay FILE [--module PATH] [--json]\n"
    "                          feed a capture's calls (objstore-log capture on) through the\n"
    "                          module as the host made them, in the same order with the same\n"
    "                          commands in flight; one line per answer that differs (what,\n"
    "                          recorded, now) and a summary, or one JSON object with --json;\n"
    "                          exit 0 when every answer agrees, 1 when any differs\n"
    "\n"
    "Options:\n"
    "  --module PATH           the module file to load\n"
    "  --version               the product version and the version of the loaded module\n"
    "  --help                  this text\n"
    "\n";

// One line that names what was wrong, then the usage: exit 2.
int usage(const std::string& problem) {
  std::cerr << "objstore-host: " << problem << "\n" << kUsage << "Try 'objstore-host --help' for the commands.\n";
  return 2;
}

struct CommandForm {
  const char* name;
  const char* synopsis;
  size_t fewest;  // arguments after the command's name
  size_t most;
};
const CommandForm kForms[] = {
    {"demo", "demo [--log DIR]", 0, 2},
    {"request", "request FILE|- [--hex]", 1, 2},
    {"match", "match REQUEST RESPONSE", 2, 2},
    {"summarize", "summarize FILE|-", 1, 1},
    {"commands", "commands", 0, 0},
    {"config", "config [FILE]", 0, 1},
    {"roundtrip", "roundtrip [BYTES [ROUNDS]]", 0, 2},
    {"replay", "replay FILE [--module PATH] [--json]", 1, 4},
};

// The problem with the arguments of a known command, or empty when their count fits.
std::string argumentProblem(const CommandForm& form, size_t given) {
  if (given < form.fewest) return std::string("missing argument: ") + form.synopsis;
  if (given > form.most) return std::string("too many arguments: ") + form.synopsis;
  return {};
}

// Accepts 1 to 999999999 in plain digits. Signs, blanks and forms such as 1e3 fail the digit test,
// and a tenth digit is refused before stoul, so the conversion cannot overflow and the value also
// fits the int that main casts ROUNDS to. For "0" the value is stored but the answer is false.
bool parseCount(const std::string& text, unsigned long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return false;
  value = std::stoul(text);
  return value > 0;
}

int help() {
  // help gets no module path: the log name shown is built from defaultModuleLocalId, whatever
  // --module said.
  std::cout << kUsage << "\n" << kDescription
            << platform::sharedStateHelp(defaultModuleLocalId() + ".log");
  return 0;
}

// The product version, then the module's: the stamp in the file it loaded.
int version(const std::string& modulePath) {
  std::cout << "objstore-host " << OBJSTORE_VERSION << "\n";
  ModuleHost module;
  if (!module.load(modulePath)) {
    std::cerr << "objstore-host: " << module.error() << "\n";
    return 1;
  }
  const std::string stamp = host::moduleVersion(modulePath);
  std::cout << "module " << (stamp.empty() ? "without version stamp" : stamp) << " (" << modulePath << ")\n";
  return 0;
}

// Replaces text with all the bytes of the named file, or of standard input for "-". Binary mode
// keeps CR LF pairs as they are under Windows. A file that cannot be opened is reported here, so
// callers have no message to add.
bool readInput(const std::string& name, std::string& text) {
  if (name == "-") {
    std::cin >> std::noskipws;
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::cerr << "objstore-host: cannot read " << name << "\n";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Two upper-case digits a byte, high half first: 0x3C becomes "3C", since 0x3C >> 4 is 3 and 0x3C
// & 15 is 12, the index of C. The bytes are unsigned, so the shift cannot give a negative index.
std::string toHex(const uint8_t* bytes, uint32_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(count * 2);
  for (uint32_t i = 0; i < count; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// The form in which createCommand is given a message: its bytes in hex inside a Data element, so
// that the message's own markup and quotes cannot clash with the element around it. The message
// "Hi" becomes 4869 between the tags.
std::string propertyTextFor(const std::string& message) {
  return "<Data>" + toHex(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size())) +
         "</Data>";
}

Data dataOf(const std::string& text) {
  return Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// The length comes from size, so zero bytes in the content are kept, and the pointer of an empty
// Data is not used.
std::string contentOf(const Data& d) {
  return d.size() ? std::string(reinterpret_cast<const char*>(d.data()), d.size()) : std::string();
}

// The request identifier as the host reads it off the command's bytes.
std::string requestIdOf(const Data& command) {
  const std::string bytes = contentOf(command);
  // A plain text search for the first such attribute, not an XML parse. The 11 used below is the
  // length of the searched text with its opening quote: for requestID="4711" found at 0, end is
  // 15, and 15 - 0 - 11 leaves the 4 characters 4711.
  const size_t at = bytes.find("requestID=\"");
  if (at == std::string::npos) return "none";
  const size_t end = bytes.find('"', at + 11);
  return end == std::string::npos ? "none" : bytes.substr(at + 11, end - at - 11);
}

// The default covers kNotAMessage and also a value outside the enumerators named here.
const char* typeName(MessageType type) {
  switch (type) {
    case MessageType::kResponse: return "response";
    case MessageType::kException: return "exception";
    case MessageType::kOther: return "other message";
    default: return "not a message";
  }
}

// Why the module could not read a message, in a reader's words: the reader's own names stay
// inside (a number that is no number is the one failure a well-formed message can have).
std::string unreadable(const Win32Exception& e) {
  static const std::string kNumber = "StringToi: illegal format: ";
  if (e.message().rfind(kNumber, 0) == 0)
    return "unreadable message: a value that must be a whole number is not one: '" + e.message().substr(kNumber.size()) +
           "'";
  const size_t call = e.message().find("(): ");
  return "unreadable message: " + (call == std::string::npos ? e.message() : e.message().substr(call + 4));
}

// Prints type, identifier, result and element tree; false when the message cannot be read.
bool printSummary(const std::string& message, std::ostream& out) {
  MessageType type = MessageType::kNotAMessage;
  uint32_t id = 0;
  std::string result;
  try {
    summarizeMessage(reinterpret_cast<const uint8_t*>(message.data()), static_cast<uint32_t>(message.size()), type,
                     id, result);
  } catch (const Win32Exception& e) {
    out << unreadable(e) << "\n";
    return false;
  }
  std::optional<EnvelopeHolder> envelope;
  if (type != MessageType::kNotAMessage) {
    try {
      envelope = parseMessage(message);
    } catch (const Win32Exception&) {
    }
  }
  out << "type:       " << static_cast<int>(type) << " (" << typeName(type) << ")\n";
  out << "identifier: " << id << "\n";
  out << "result:     " << (result.empty() && type == MessageType::kResponse ? "(not a text)" : result) << "\n";
  // The summary fills the result for responses only; what an exception says is in its tree.
  if (type == MessageType::kException) {
    const std::string said = getStringField(envelope, "result");
    if (!said.empty()) out << "exception:  " << said << "\n";
  }
  if (envelope && envelope->root) {
    out << "tree:\n";
    host::printTree(*envelope->root, out);
  }
  return true;
}

// A started module for the length of one command. The destructor's body runs before the member
// module is destroyed, so uninitialize comes ahead of ModuleHost's own cleanup. Callers release
// the commands they got before the Session ends.
struct Session {
  ModuleHost module;
  CommandManager* commands = nullptr;
  PacketManager* packets = nullptr;
  bool started = false;

  bool start(const std::string& path) {
    if (!module.load(path)) {
      std::cerr << "objstore-host: " << module.error() << "\n";
      return false;
    }
    const int32_t rc = module.initialize();
    if (rc != 0) {
      std::cerr << "objstore-host: InterpreterInitialize answered " << rc << "\n";
      return false;
    }
    // Set as soon as initialize has succeeded, ahead of the check of the managers, so that the
    // destructor pairs it with uninitialize even when start answers false for a null manager.
    started = true;
    commands = module.commandManager();
    packets = module.packetManager();
    return commands && packets;
  }
  ~Session() {
    if (started) module.uninitialize();
  }
};

// What the demo changed in the registry, so that it puts it back: under Windows the
// registry is the machine's own, not one under the demo's directory.
struct LoggingSwitch {
  std::string key;
  bool hadValue = false;
  uint32_t previous = 0;

  void restore() const {
    // An empty key means that prepareLogging did not get as far as opening the Logger key, so
    // there is nothing to put back.
    if (key.empty()) return;
    // demo calls restore from a destructor, where an escaping exception would end the program, so
    // a registry error is only reported.
    try {
      RegistryKey64 logger(key, false, platform::localMachineKey(), RegistryKey64::kWriteAccess);
      // A startLog that was there gets its old number back; one that was absent is deleted, since
      // writing 0 would leave a value behind.
      if (hadValue) logger.setValue("startLog", previous);
      else logger.deleteValue("startLog");
    } catch (const Win32Exception& e) {
      std::cerr << "objstore-host: could not restore startLog: " << e.message() << " (" << e.code() << ")\n";
    }
  }
};

// Switches logging on for the module in a private set-up in dir: the all-users directory,
// natively the registry store and the lock directory beside it, all this user's.
bool prepareLogging(const std::string& dir, const std::string& modulePath, std::string& logFile,
                    LoggingSwitch& change) {
  platform::PrivateSetup setup;
  std::string why;
  if (!platform::makePrivateSetup(dir, localIdFromFileName(modulePath) + ".log", setup, why)) {
    std::cerr << "objstore-host: cannot log in " << dir << ": " << why << "\n";
    return false;
  }
  platform::usePrivateSetup(setup);
  std::string store;
  const bool privateStore = platform::getEnvironmentVariable("OBJSTORE_REGISTRY", store);
  std::string key;
  try {
    Localize::createInstance(ModuleIdentity::atPath(modulePath));
    key = Localize::getInstance().registryPath(Localize::kScopeLocal) + "Logger";
    RegistryKey64 logger(key, true, platform::localMachineKey(), RegistryKey64::kWriteAccess);
    change.key = key;
    change.hadValue = logger.getValue("startLog", change.previous);
    logger.setValue("startLog", 1u);
    logFile = setup.logFile;
    Localize::destroyInstance();
  } catch (const Win32Exception& e) {
    std::cerr << "objstore-host: cannot switch logging on in HKEY_LOCAL_MACHINE\\" << key << ": "
              << systemMessage(e.code()) << " (" << e.code() << ")";
    // A store another user could write, or one of an earlier layout, is refused: say which.
    if (e.code() == 5)
      std::cerr << (privateStore ? ": the private store " + store + " must be this user's alone"
                                 : std::string(": only an administrator may write the machine's registry there"));
    std::cerr << "\n";
    return false;
  }
  return true;
}

// This method and kDemoAnswer carry the identifier 4711, while kDemoForeign carries 4712. Keep
// them apart: demo shows the verdict on each.
const char kDemoMethod[] =
    "<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"4711\"><arg name=\"what\">"
    "<StringElem>supplies</StringElem></arg></method>";
const char kDemoAnswer[] =
    "<?xml version=\"1.0\"?><response requestID=\"4711\"><MapElem><child name=\"state\"><StringElem>ready"
    "</StringElem></child><child name=\"toner\"><ListElem><MapElem><child name=\"color\"><StringElem>black"
    "</StringElem></child><child name=\"level\"><IntegerElem>62</IntegerElem></child></MapElem><MapElem>"
    "<child name=\"color\"><StringElem>cyan</StringElem></child><child name=\"level\"><IntegerElem>15"
    "</IntegerElem></child></MapElem></ListElem></child><child name=\"duplex\"><BooleanElem>true"
    "</BooleanElem></child><child name=\"serial\"><BinaryElem>AAECAwQF</BinaryElem></child></MapElem></response>";
const char kDemoForeign[] =
    "<?xml version=\"1.0\"?><response requestID=\"4712\"><StringElem>ok</StringElem></response>";
// An HTTP reply without a body, so it carries no XML message; demo prints what interpretPacket
// answers to it.
const char kDemoRefused[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

int demo(const std::string& modulePath, const std::string& logDir) {
  std::string logFile;
  LoggingSwitch change;
  if (!logDir.empty() && !prepareLogging(logDir, modulePath, logFile, change)) return 1;
  struct Restore {
    const LoggingSwitch& change;
    ~Restore() { change.restore(); }
  } restore{change};
  Session s;
  if (!s.start(modulePath)) return 1;
  std::cout << "module:        " << modulePath << "\n";
  const std::string text = propertyTextFor(kDemoMethod);
  std::cout << "property text: " << text << "\n";
  Command* command = s.commands->createCommand(text);
  if (!command) return 1;
  std::cout << "request id:    " << requestIdOf(*command) << "\n";
  std::cout << "bytes (" << command->size() << "): " << contentOf(*command) << "\n\n";

  Data received = dataOf(kDemoAnswer);
  Data target;
  uint32_t consumed = 0;
  const int32_t rc = s.packets->interpretPacket(received, target, &consumed);
  std::cout << "device answer: interpretPacket = " << rc << ", consumed " << consumed << " bytes\n";
  const bool answer = command->isResponse(target);
  std::cout << "verdict:       " << (answer ? "answer" : "not an answer") << "\n";
  printSummary(contentOf(target), std::cout);

  s.packets->resetTarget(target);
  Data refused = dataOf(kDemoRefused);
  std::cout << "\nrefused packet: interpretPacket = " << s.packets->interpretPacket(refused, target, &consumed)
            << " (target holds " << target.size() << " bytes)\n";
  Data foreign = dataOf(kDemoForeign);
  s.packets->interpretPacket(foreign, target, &consumed);
  std::cout << "foreign answer: verdict " << (command->isResponse(target) ? "answer" : "not an answer")
            << " (requestID 4712)\n";
  s.commands->releaseCommand(command);

  if (!logFile.empty()) {
    s.module.uninitialize();
    s.started = false;
    std::string records;
    readInput(logFile, records);
    std::cout << "\nlog records (" << logFile << "):\n" << records;
  }
  return answer ? 0 : 1;
}

int request(const std::string& modulePath, const std::string& input, bool hex) {
  std::string message;
  if (!readInput(input, message)) return 1;
  Session s;
  if (!s.start(modulePath)) return 1;
  Command* command = s.commands->createCommand(propertyTextFor(message));
  if (!command) return 1;
  std::cout << "request id: " << requestIdOf(*command) << "\n";
  if (hex) {
    std::cout << toHex(command->data(), command->size()) << "\n";
  } else {
    std::cout.write(reinterpret_cast<const char*>(command->data()), command->size());
    // The bytes are shown as text: the shell's prompt goes on a line of its own.
    if (command->size() == 0 || command->data()[command->size() - 1] != '\n') std::cout << "\n";
  }
  s.commands->releaseCommand(command);
  return 0;
}

int match(const std::string& modulePath, const std::string& requestFile, const std::string& responseFile) {
  std::string requestText, responseText;
  if (!readInput(requestFile, requestText) || !readInput(responseFile, responseText)) return 1;
  Session s;
  if (!s.start(modulePath)) return 1;
  Command* command = s.commands->createCommand(propertyTextFor(requestText));
  if (!command) return 1;
  Data received = dataOf(responseText), target;
  uint32_t consumed = 0;
  const int32_t rc = s.packets->interpretPacket(received, target, &consumed);
  int exitCode = 1;
  if (rc != 0) {
    std::cout << "not an answer: refused packet (" << rc << ")\n";
  } else if (command->isResponse(target)) {
    std::cout << "answer\n";
    exitCode = 0;
  } else {
    MessageType type = MessageType::kNotAMessage;
    uint32_t id = 0;
    std::string result;
    std::string reason;
    try {
      summarizeMessage(target.data(), target.size(), type, id, result);
      if (type == MessageType::kNotAMessage) reason = "not a message";
      else if (type == MessageType::kOther) reason = "a method or other message, not a response";
      else reason = "wrong identifier (" + std::to_string(id) + ", the request's is " + requestIdOf(*command) + ")";
    } catch (const Win32Exception& e) {
      reason = unreadable(e);
    }
    std::cout << "not an answer: " << reason << "\n";
  }
  s.commands->releaseCommand(command);
  return exitCode;
}

int summarize(const std::string& input) {
  std::string message;
  if (!readInput(input, message)) return 1;
  return printSummary(message, std::cout) ? 0 : 2;
}

// A method call or a response of exactly size bytes (at least about 120), padded in its
// one string value.
std::string paddedMessage(bool request, size_t size) {
  // The fixed parts take 92 + 28 = 120 bytes in the request and 60 + 24 = 84 in the response, so a
  // size of 128 leaves 8 and 44 letters of padding. The comparison below guards the unsigned
  // subtraction: a size under the fixed parts gives no padding instead of a huge count.
  const std::string head = request ? "<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"4711\">"
                                     "<arg name=\"what\"><StringElem>"
                                   : "<?xml version=\"1.0\"?><response requestID=\"4711\"><StringElem>";
  const std::string tail = request ? "</StringElem></arg></method>" : "</StringElem></response>";
  return head + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, 'x') + tail;
}

// The median of 11 batches of rounds, in microseconds per round trip.
int roundTrip(const std::string& modulePath, size_t size, int rounds) {
  Session s;
  if (!s.start(modulePath)) return 1;
  const std::string text = propertyTextFor(paddedMessage(true, size));
  const std::string answer = paddedMessage(false, size);
  Data received = dataOf(answer);
  Data target;
  auto once = [&] {
    Command* command = s.commands->createCommand(text);
    s.packets->resetTarget(target);
    uint32_t consumed = 0;
    const bool answered = command && s.packets->interpretPacket(received, target, &consumed) == 0 &&
                          command->isResponse(target);
    s.commands->releaseCommand(command);
    return answered;
  };
  if (!once()) {
    std::cerr << "objstore-host: the answer does not match its command\n";
    return 1;
  }
  std::vector<double> batches;
  for (int batch = 0; batch < 11; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) once();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    batches.push_back(spent.count() / rounds);
  }
  std::sort(batches.begin(), batches.end());
  std::cout << "round trip of " << size << " B: " << batches[5] << " us (median of 11 batches of " << rounds
            << ")\n";
  return 0;
}

// replay FILE [--module PATH] [--json], the options in any order after FILE.
int replay(std::string modulePath, const std::vector<std::string>& args) {
  bool json = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--module" && i + 1 < args.size()) {
      modulePath = args[++i];
    } else {
      return usage("unknown option '" + args[i] + "': replay FILE [--module PATH] [--json]");
    }
  }
  return host::replayCapture(modulePath, args[0], json, std::cout, std::cerr);
}

int listCommands(const std::string& modulePath) {
  Session s;
  if (!s.start(modulePath)) return 1;
  CommandList list;
  const int32_t rc = s.commands->getCommandList("", list);
  for (Command* c : list) std::cout << (c ? c->name() : std::string("(none)")) << "\n";
  s.commands->releaseCommandList(list);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string modulePath = host::defaultModulePath();
  if (!args.empty() && args[0] == "--module") {
    if (args.size() < 2) return usage("missing argument: --module PATH");
    modulePath = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage("no command given");
  const std::string command = args[0];
  if (command == "--version") return args.size() == 1 ? version(modulePath) : usage("--version takes no arguments");
  if (command == "--help" || command == "-h") return args.size() == 1 ? help() : usage(command + " takes no arguments");
  const CommandForm* form = nullptr;
  for (const CommandForm& f : kForms)
    if (command == f.name) form = &f;
  if (!form) {
    if (command == "help") return usage("unknown command 'help': the help is 'objstore-host --help'");
    if (!command.empty() && command[0] == '-') return usage("unknown option '" + command + "'");
    return usage("unknown command '" + command + "'");
  }
  const size_t given = args.size() - 1;
  const std::string problem = argumentProblem(*form, given);
  if (!problem.empty()) return usage(problem);
  if (command == "demo") {
    if (given == 0) return demo(modulePath, "");
    if (args[1] != "--log") return usage("unknown option '" + args[1] + "': demo [--log DIR]");
    if (given == 1) return usage("missing argument: demo --log DIR");
    return demo(modulePath, args[2]);
  }
  if (command == "request") {
    if (given == 2 && args[2] != "--hex") return usage("unknown option '" + args[2] + "': request FILE|- [--hex]");
    return request(modulePath, args[1], given == 2);
  }
  if (command == "replay") return replay(modulePath, std::vector<std::string>(args.begin() + 1, args.end()));
  if (command == "match") return match(modulePath, args[1], args[2]);
  if (command == "summarize") return summarize(args[1]);
  if (command == "commands") return listCommands(modulePath);
  if (command == "config") {
    const std::string file = given == 1 ? args[1]
                                        : modulePath.substr(0, fileNameOffset(modulePath)) + LocalizeConfig::kFileName;
    return host::reportConfiguration(modulePath, file, std::cout);
  }
  unsigned long bytes = 128, rounds = 2000;
  if (given >= 1 && !parseCount(args[1], bytes)) return usage("BYTES is not a positive number: '" + args[1] + "'");
  if (given >= 2 && !parseCount(args[2], rounds)) return usage("ROUNDS is not a positive number: '" + args[2] + "'");
  // A longer answer is no message at all: the run would time nothing.
  if (bytes > kMaxMessageLength)
    return usage("BYTES is above the message limit of " + std::to_string(kMaxMessageLength) + ": '" + args[1] + "'");
  return roundTrip(modulePath, bytes, static_cast<int>(rounds));
}
