// A minimal host built against the installed objstore package (the Debian package, or the
// Windows SDK, which ships it as its sample host): it loads the module file the package
// names, finds the four exports, builds a command from property text and asks whether
// device answers answer it. Exit 0 and "host project: ok" when every step is right.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

#include <objstore/Interpreter.h>

namespace {

// The bytes main expects back from the command: propertyText encodes this text, and the command
// built from it must hold exactly the same message.
const char kMethod[] =
    "<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"77\"><arg name=\"what\">"
    "<StringElem>supplies</StringElem></arg></method>";
// Carries the requestID of kMethod, 77, which is what makes it an answer to that command.
const char kAnswer[] =
    "<?xml version=\"1.0\"?><response requestID=\"77\"><MapElem><child name=\"state\"><StringElem>ready"
    "</StringElem></child></MapElem></response>";
// Well formed like kAnswer but with requestID 78, so it must be accepted as a packet and still be
// refused as the answer.
const char kForeign[] = "<?xml version=\"1.0\"?><response requestID=\"78\"><StringElem>ok</StringElem></response>";

int failures = 0;

// Records a failed step and goes on, so one run can report several; main turns a nonzero count
// into exit code 1.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Writes each byte as two uppercase hex digits, high half first, between the Data tags: '<' is
// 0x3C and becomes "3C". The text ends at the first null byte.
std::string propertyText(const char* message) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "<Data>";
  for (const char* p = message; *p; ++p) {
    // Without the cast, a byte of 128 or above would be negative where char is signed, and so
    // would the index into digits.
    text += digits[static_cast<unsigned char>(*p) >> 4];
    text += digits[static_cast<unsigned char>(*p) & 15];
  }
  return text + "</Data>";
}

// The length leaves out the terminating null, so main can compare the consumed count with strlen
// of the same text.
objstore::Data dataOf(const char* text) {
  return objstore::Data(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(std::strlen(text)));
}

// Loading the module and finding its exports: the platform's own calls.
#ifdef _WIN32
using Module = HMODULE;
Module load(const char* path) { return LoadLibraryA(path); }
// Call it directly after the failed load, since later system calls may overwrite the thread's last
// error.
std::string loadError() { return "error " + std::to_string(GetLastError()); }
void* symbol(Module module, const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
void unload(Module module) { FreeLibrary(module); }
#else
using Module = void*;
// RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps the
// module's symbols out of the lookups of libraries loaded afterwards.
Module load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
// Valid only after a failure: dlerror returns null when there is no error to report, and a
// std::string cannot be built from null.
std::string loadError() { return dlerror(); }
void* symbol(Module module, const char* name) { return dlsym(module, name); }
void unload(Module module) { dlclose(module); }
#endif

// The cast is unchecked, so Function must match the export's real signature. A missing export
// stays null, which main tests before calling any.
template <typename Function>
Function exported(Module module, const char* name) {
  return reinterpret_cast<Function>(symbol(module, name));
}

}  // namespace

int main() {
  Module module = load(OBJSTORE_MODULE_PATH);
  if (!module) {
    std::printf("FAILED: cannot load %s: %s\n", OBJSTORE_MODULE_PATH, loadError().c_str());
    return 1;
  }
  std::printf("module: %s\n", OBJSTORE_MODULE_PATH);
  auto initialize = exported<objstore::InterpreterInitializeFunction>(module, "InterpreterInitialize");
  auto uninitialize = exported<objstore::InterpreterUninitializeFunction>(module, "InterpreterUninitialize");
  auto commandManager = exported<objstore::GetCommandManagerFunction>(module, "GetCommandManager");
  auto packetManager = exported<objstore::GetPacketManagerFunction>(module, "GetPacketManager");
  if (!initialize || !uninitialize || !commandManager || !packetManager) {
    std::printf("FAILED: the module lacks one of the four exports\n");
    return 1;
  }
  const int32_t started = initialize();
  std::printf("InterpreterInitialize: %d\n", started);
  if (started != 0) return 1;  // the system error code of what failed: do not go on

  objstore::CommandManager* commands = commandManager();
  objstore::PacketManager* packets = packetManager();
  check(commands != nullptr && packets != nullptr, "both managers");
  objstore::Command* command = commands ? commands->createCommand(propertyText(kMethod)) : nullptr;
  check(command != nullptr, "a command from property text");
  if (command && packets) {
    // Built with an explicit length, so the comparison covers every byte of the command and a
    // longer or shorter one fails.
    const std::string bytes(reinterpret_cast<const char*>(command->data()), command->size());
    check(bytes == kMethod, "the command's bytes are the message of the property text");

    objstore::Data received = dataOf(kAnswer);
    objstore::Data target;
    uint32_t consumed = 0;
    check(packets->interpretPacket(received, target, &consumed) == 0, "the answer is accepted");
    check(consumed == std::strlen(kAnswer), "the whole answer is consumed");
    const bool answer = command->isResponse(target);
    std::printf("verdict: %s\n", answer ? "answer" : "not an answer");
    check(answer, "the answer answers the command");

    // The target was filled from the first answer and is used again, so it is reset before the
    // second packet is read into it.
    packets->resetTarget(target);
    objstore::Data foreign = dataOf(kForeign);
    check(packets->interpretPacket(foreign, target, &consumed) == 0, "the foreign answer is accepted");
    const bool foreignAnswer = command->isResponse(target);
    std::printf("foreign verdict: %s\n", foreignAnswer ? "answer" : "not an answer");
    check(!foreignAnswer, "an answer with another identifier does not answer the command");
    // Goes back to the manager that created it while the module is still initialized and loaded.
    commands->releaseCommand(command);
  }
  // Must come before unload, because the function pointer leads into the module's code.
  check(uninitialize() == 0, "InterpreterUninitialize");
  unload(module);
  if (failures) return 1;
  std::printf("host project: ok\n");
  return 0;
}
