// A Windows host as the platform's compiler builds one: clang in MSVC mode, freestanding,
// linked with lld-link, importing only kernel32 and the module's import library. It declares
// the host interfaces and the platform library's std::string and std::list<Command*>
// layouts itself, loads the module and drives every slot of the four classes. Exit code 0
// when every check held; each failure is printed with its line.
#include "FreestandingRuntime.h"

namespace host {

// The platform library's std::string in a release build for 32-bit code.
struct String {
  union {
    char buffer[16];
    char* pointer;
  } bx;
  size_t size;
  size_t capacity;
};
static_assert(sizeof(String) == 24, "std::string is 24 bytes");

// Short texts in place (capacity 15), longer ones on the heap, as the library does.
inline void makeString(String& s, const char* text) {
  const size_t n = length(text);
  char* to = s.bx.buffer;
  s.capacity = 15;
  if (n >= 16) {
    s.capacity = n | 15;
    to = static_cast<char*>(operator new(s.capacity + 1));
    s.bx.pointer = to;
  }
  memcpy(to, text, n);
  to[n] = '\0';
  s.size = n;
}
inline void freeString(String& s) {
  if (s.capacity >= 16) operator delete(s.bx.pointer);
}

class Command;

// The platform library's std::list<Command*>: head sentinel and size; nodes by operator new.
struct Node {
  Node* next;
  Node* prev;
  Command* value;
};
struct List {
  Node* head;
  size_t size;
};
static_assert(sizeof(Node) == 12 && sizeof(List) == 8, "list layouts");

inline void makeList(List& list) {
  list.head = static_cast<Node*>(operator new(sizeof(Node)));
  list.head->next = list.head->prev = list.head;
  list.head->value = nullptr;
  list.size = 0;
}
inline void pushBack(List& list, Command* value) {
  Node* node = static_cast<Node*>(operator new(sizeof(Node)));
  node->value = value;
  node->next = list.head;
  node->prev = list.head->prev;
  list.head->prev->next = node;
  list.head->prev = node;
  ++list.size;
}
inline void unlink(List& list, Node* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  --list.size;
  operator delete(node);
}

// The host interfaces, slot by slot, in the order of the host ABI.
class Data {
 public:
  virtual ~Data() {}
  virtual uint32_t size() const = 0;
  virtual const uint8_t* data() const = 0;
  virtual void advance(uint32_t count, uint8_t compact) = 0;
  virtual void setFirstWord(int32_t word) = 0;
  virtual void setSecondWord(int32_t word) = 0;
  virtual int32_t getSecondWord() const = 0;
  virtual int32_t getFirstWord() const = 0;
  virtual void append(const uint8_t* bytes, uint32_t count) = 0;
  virtual int32_t appendData(const Data& other) = 0;
  virtual void clear() = 0;
  virtual bool writeTail(const uint8_t* bytes, uint32_t count) = 0;
};

class Command : public Data {
 public:
  virtual bool matches(const Data& other) const = 0;
  virtual bool differs(const Data& other) const = 0;
  virtual Command* create(const String& text) const = 0;
  virtual bool isResponse(const Data& received) const = 0;
  virtual int32_t reserved17(int32_t value) = 0;
  virtual int32_t reserved18() = 0;
  virtual bool reserved19() = 0;
  virtual bool isValid() const = 0;
  virtual bool reserved21() = 0;
  virtual bool reserved22(int32_t value) = 0;
  virtual bool reserved23() = 0;
  virtual bool reserved24(int32_t value) = 0;
  virtual void reserved25(int32_t value) = 0;
};

class CommandManager {
 public:
  virtual ~CommandManager() {}
  virtual void registerCommand(Command* prototype) = 0;
  virtual Command* createFromData(const Data& bytes) = 0;
  virtual Command* createCommand(const String& text) = 0;
  virtual int32_t getCommandList(const String& text, List& commands) = 0;
  virtual void releaseCommand(Command* command) = 0;
  virtual void releaseCommandList(List& commands) = 0;
};

class PacketManager {
 public:
  virtual int32_t interpretPacket(Data& received, Data& target, uint32_t* consumed) = 0;
  virtual int32_t resetTarget(Data& target) = 0;
};

// The host's own buffer: received bytes and the target it collects packets in. It counts
// the calls the module makes on it.
class HostData final : public Data {
 public:
  explicit HostData(const char* text = "") {
    bytes_ = static_cast<uint8_t*>(operator new(kCapacity));
    count_ = length(text);
    memcpy(bytes_, text, count_);
  }
  ~HostData() override { operator delete(bytes_); }
  uint32_t size() const override { return count_ - position_; }
  const uint8_t* data() const override { return count_ ? bytes_ + position_ : nullptr; }
  void advance(uint32_t count, uint8_t compact) override {
    if (count <= size()) position_ += count;
  }
  void setFirstWord(int32_t word) override { first_ = word; }
  void setSecondWord(int32_t word) override { second_ = word; }
  int32_t getSecondWord() const override { return second_; }
  int32_t getFirstWord() const override { return first_; }
  void append(const uint8_t* bytes, uint32_t count) override {
    if (count_ + count > kCapacity) return;
    memcpy(bytes_ + count_, bytes, count);
    count_ += count;
  }
  int32_t appendData(const Data& other) override {
    ++appendCalls;
    append(other.data(), other.size());
    return static_cast<int32_t>(position_);
  }
  void clear() override {
    ++clearCalls;
    count_ = position_ = 0;
    first_ = second_ = 0;
  }
  bool writeTail(const uint8_t*, uint32_t) override { return false; }

  bool holds(const char* text) const { return size() == length(text) && equalBytes(data(), text, size()); }

  uint32_t appendCalls = 0;
  uint32_t clearCalls = 0;

 private:
  static constexpr uint32_t kCapacity = 8192;
  uint8_t* bytes_;
  uint32_t count_ = 0;
  uint32_t position_ = 0;
  int32_t first_ = 0;
  int32_t second_ = 0;
};

// Slot n of an object's table (slot 1 is the first entry), for the calls the interfaces
// above cannot express: slot 1 with a flags word, advance with a full 32-bit argument.
inline void* slot(const void* object, int n) { return (*static_cast<void* const* const*>(object))[n - 1]; }
typedef void*(__thiscall* DeletingDestructor)(void* self, unsigned int flags);
typedef void(__thiscall* AdvanceWide)(void* self, uint32_t count, uint32_t compact);

}  // namespace host

// The module's exports through its import library, and the same names looked up at run time.
extern "C" {
__declspec(dllimport) int32_t __stdcall InterpreterInitialize(void);
__declspec(dllimport) int32_t __stdcall InterpreterUninitialize(void);
__declspec(dllimport) host::CommandManager* __stdcall GetCommandManager(void);
__declspec(dllimport) host::PacketManager* __stdcall GetPacketManager(void);
}

namespace {

using namespace host;

const char kRequest[] =
    "<?xml version=\"1.0\"?><method name=\"getStatus\" requestID=\"7\"><arg name=\"what\">"
    "<StringElem>toner</StringElem></arg></method>";
const char kAnswer[] =
    "<?xml version=\"1.0\"?><response requestID=\"7\"><MapElem><child name=\"result\">"
    "<StringElem>ok</StringElem></child></MapElem></response>";
const char kOtherAnswer[] =
    "<?xml version=\"1.0\"?><response requestID=\"8\"><MapElem><child name=\"result\">"
    "<StringElem>ok</StringElem></child></MapElem></response>";

// "<Data>" + the hexadecimal digits of message + "</Data>"
template <size_t N>
void propertyText(Buffer<N>& text, const char* message) {
  static const char digits[] = "0123456789ABCDEF";
  text.add("<Data>");
  for (const char* c = message; *c; ++c) {
    const char pair[3] = {digits[static_cast<uint8_t>(*c) >> 4], digits[*c & 15], '\0'};
    text.add(pair);
  }
  text.add("</Data>");
}

bool holds(const Data* data, const char* text) {
  return data->size() == length(text) && equalBytes(data->data(), text, data->size());
}

// Calls make with the platform string of message's property text, then frees the string.
template <class Make>
Command* withPropertyText(const char* message, Make make) {
  Buffer<1024> text;
  propertyText(text, message);
  String s;
  makeString(s, text.text);
  Command* command = make(s);
  freeString(s);
  return command;
}

Command* commandFor(CommandManager* manager, const char* message) {
  return withPropertyText(message, [&](const String& s) { return manager->createCommand(s); });
}

using Function = void*;
struct Exports {
  int32_t(__stdcall* initialize)(void);
  int32_t(__stdcall* uninitialize)(void);
  CommandManager*(__stdcall* commands)(void);
  PacketManager*(__stdcall* packets)(void);
};

void checkExports(void* module, Exports& e) {
  e.initialize = reinterpret_cast<int32_t(__stdcall*)(void)>(GetProcAddress(module, "InterpreterInitialize"));
  e.uninitialize = reinterpret_cast<int32_t(__stdcall*)(void)>(GetProcAddress(module, "InterpreterUninitialize"));
  e.commands = reinterpret_cast<CommandManager*(__stdcall*)(void)>(GetProcAddress(module, "GetCommandManager"));
  e.packets = reinterpret_cast<PacketManager*(__stdcall*)(void)>(GetProcAddress(module, "GetPacketManager"));
  CHECK(e.initialize && e.uninitialize && e.commands && e.packets);
  // The import library names the same four functions.
  CHECK(e.initialize == &InterpreterInitialize);
  CHECK(e.uninitialize == &InterpreterUninitialize);
  CHECK(e.commands == &GetCommandManager);
  CHECK(e.packets == &GetPacketManager);
  CHECK(GetProcAddress(module, "InterpreterInitialize@0") == nullptr);
}

void checkStartAndStop(const Exports& e) {
  CHECK(e.initialize() == 0);
  CHECK(e.initialize() == 0);
  CHECK(e.commands() == e.commands());
  CHECK(e.uninitialize() == 0);  // one user left: everything stays
  Command* raw = commandFor(e.commands(), kRequest);
  CHECK(raw != nullptr && raw->size() == length(kRequest));
  delete raw;
  CHECK(e.uninitialize() == 0);  // the last user: torn down
  // Without a start no raw-data prototype exists: the same text makes an empty command.
  Command* none = commandFor(e.commands(), kRequest);
  CHECK(none != nullptr && none->size() == 0 && none->data() == nullptr);
  e.commands()->releaseCommand(none);
}

void checkCreateCommand(CommandManager* manager) {
  // 15 characters: in place; 16: on the heap. Both are the one byte "<".
  const char* texts[] = {"<Data>3C</Data>", "<Data>3C</Data> "};
  for (const char* text : texts) {
    String s;
    makeString(s, text);
    CHECK((s.capacity < 16) == (length(text) < 16));
    Command* command = manager->createCommand(s);
    CHECK(command != nullptr && command->size() == 1 && command->data()[0] == '<');
    CHECK(s.size == length(text) && s.capacity >= s.size);  // the host's text is left alone
    freeString(s);
    manager->releaseCommand(command);
  }
  Command* command = commandFor(manager, kRequest);
  CHECK(command != nullptr && holds(command, kRequest));
  CHECK(command->isValid());
  CHECK(command->getFirstWord() == 0 && command->getSecondWord() == 0);
  // Slot 15: a new command of the prototype's own class from the text.
  Command* made = withPropertyText(kAnswer, [&](const String& s) { return command->create(s); });
  CHECK(made != nullptr && made != command && holds(made, kAnswer));
  manager->releaseCommand(made);
  manager->releaseCommand(command);
  manager->releaseCommand(nullptr);
}

void checkDataSlots(CommandManager* manager) {
  HostData bytes("<abcdefghijklmnopqrstuvwxyz>");
  Command* command = manager->createFromData(bytes);
  if (!CHECK(command != nullptr && holds(command, "<abcdefghijklmnopqrstuvwxyz>"))) return;
  CHECK(bytes.holds("<abcdefghijklmnopqrstuvwxyz>"));  // read through its slots, not changed

  command->setFirstWord(5);
  command->setSecondWord(-3);
  CHECK(command->getFirstWord() == 5 && command->getSecondWord() == -3);

  command->advance(2, 0);
  CHECK(holds(command, "bcdefghijklmnopqrstuvwxyz>"));
  command->advance(1000, 0);  // more than there is: no move
  CHECK(command->size() == 26);
  // advance reads one byte: 0x100 is 0 (no compaction), 0x101 is 1.
  const AdvanceWide advanceWide = reinterpret_cast<AdvanceWide>(slot(command, 4));
  advanceWide(command, 1, 0x100);
  CHECK(holds(command, "cdefghijklmnopqrstuvwxyz>"));
  command->append(reinterpret_cast<const uint8_t*>("12"), 2);  // keeps its offset from the start
  CHECK(holds(command, "cdefghijklmnopqrstuvwxyz>12"));
  advanceWide(command, 1, 0x101);
  CHECK(holds(command, "defghijklmnopqrstuvwxyz>12"));
  // After compaction appendData answers the read position's offset: 0.
  HostData more("345");
  CHECK(command->appendData(more) == 0);
  CHECK(holds(command, "defghijklmnopqrstuvwxyz>12345"));
  CHECK(command->writeTail(reinterpret_cast<const uint8_t*>("XY"), 2));
  CHECK(holds(command, "XY"));
  CHECK(!command->writeTail(reinterpret_cast<const uint8_t*>("ABC"), 3));

  HostData same("XY"), other("XZ");
  CHECK(command->matches(same) && !command->differs(same));
  CHECK(!command->matches(other) && command->differs(other));

  command->clear();
  CHECK(command->size() == 0 && command->data() == nullptr);
  CHECK(command->getFirstWord() == 0 && command->getSecondWord() == 0);

  // The object-store overrides of the reserved slots, and a command that keeps every default.
  CHECK(command->reserved19() && command->reserved21());
  String empty;
  makeString(empty, "");
  Command* null = manager->createCommand(empty);
  freeString(empty);
  CHECK(null != nullptr && null->size() == 0);
  CHECK(null->reserved17(5) == 1 && null->reserved18() == 1);
  CHECK(!null->reserved19() && !null->isValid() && !null->reserved21());
  CHECK(!null->reserved22(1) && !null->reserved23() && !null->reserved24(1));
  null->reserved25(1);
  CHECK(!null->isResponse(bytes));

  // Slot 1 with bit 0 set frees the command and answers it.
  const DeletingDestructor destroy = reinterpret_cast<DeletingDestructor>(slot(null, 1));
  CHECK(destroy(null, 1) == null);
  manager->releaseCommand(command);
}

void checkPackets(CommandManager* manager, PacketManager* packets) {
  Command* command = commandFor(manager, kRequest);
  HostData received(kAnswer), target;
  target.setFirstWord(4);
  uint32_t consumed = 0xDEADBEEF;
  CHECK(packets->interpretPacket(received, target, &consumed) == 0);
  CHECK(consumed == length(kAnswer) && target.appendCalls == 1 && target.holds(kAnswer));
  CHECK(command->isResponse(target));
  CHECK(command->isResponse(received));

  HostData wrong(kOtherAnswer);
  CHECK(!command->isResponse(wrong));

  HostData garbage("not a message of this protocol at all");
  consumed = 0xDEADBEEF;
  CHECK(packets->interpretPacket(garbage, target, &consumed) == 1629);
  CHECK(consumed == 0xDEADBEEF && target.appendCalls == 1 && target.holds(kAnswer));

  CHECK(packets->resetTarget(target) == 0);
  CHECK(target.clearCalls == 1 && target.size() == 0 && target.getFirstWord() == 0);
  manager->releaseCommand(command);
}

bool isHeapNode(const Node* node) {
  return HeapValidate(GetProcessHeap(), 0, node) && HeapSize(GetProcessHeap(), 0, node) == sizeof(Node);
}

bool linked(const List& list) {
  size_t count = 0;
  for (Node* n = list.head->next; n != list.head; n = n->next) {
    if (n->next->prev != n || count++ > list.size) return false;
  }
  return count == list.size && list.head->prev->next == list.head;
}

// Answers the prototype it registered: the registry does not own it, so it is the host's to
// destroy once the module has stopped.
Command* checkCommandList(CommandManager* manager) {
  String text;
  makeString(text, "<Other>kept</Other>");
  List list;
  makeList(list);
  Command* first = commandFor(manager, kRequest);
  pushBack(list, first);

  CHECK(manager->getCommandList(text, list) == 0);
  CHECK(list.size == 2 && linked(list));
  CHECK(list.head->next->value == first);  // new nodes go in at the end
  Node* added = list.head->prev;
  CHECK(isHeapNode(added) && added->value != nullptr);
  // The host frees the module's node and the command in it itself.
  Command* made = added->value;
  unlink(list, added);
  delete made;
  CHECK(list.size == 1 && linked(list));

  // A prototype under another name: the next list holds one command for each name.
  Command* prototype = manager->createFromData(HostData("<x>"));
  manager->registerCommand(prototype);
  CHECK(manager->getCommandList(text, list) == 0);
  CHECK(list.size == 3 && linked(list));
  for (Node* n = list.head->next; n != list.head; n = n->next) CHECK(isHeapNode(n) && n->value != nullptr);

  manager->releaseCommandList(list);
  CHECK(list.size == 0 && list.head->next == list.head && list.head->prev == list.head);
  CHECK(isHeapNode(list.head));  // the sentinel stays the host's
  operator delete(list.head);
  freeString(text);
  return prototype;
}

void checkVersionResource(void* module) {
  void* found = FindResourceA(module, reinterpret_cast<const char*>(1), reinterpret_cast<const char*>(16));
  CHECK(found != nullptr);
  if (!found) return;
  const uint8_t* info = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  const uint32_t size = SizeofResource(module, found);
  // VS_FIXEDFILEINFO: its signature, then the structure version, then the file version.
  bool versionFound = false;
  for (uint32_t at = 0; info && at + 16 <= size; at += 4) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(info + at);
    if (words[0] != 0xFEEF04BD) continue;
    versionFound = words[2] == ((OBJSTORE_VERSION_MAJOR << 16) | OBJSTORE_VERSION_MINOR) &&
                   words[3] == (OBJSTORE_VERSION_PATCH << 16);
    break;
  }
  CHECK(versionFound);
  // "objstore" in UTF-16, the product name.
  const wchar16 product[] = {'o', 'b', 'j', 's', 't', 'o', 'r', 'e', 0};
  bool named = false;
  for (uint32_t at = 0; info && !named && at + sizeof product <= size; at += 2) {
    named = equalBytes(info + at, product, sizeof product);
  }
  CHECK(named);
}

// A fresh all-users directory of this run's own, so that nothing of the machine's is used.
void useOwnAllUsersDirectory() {
  Buffer<300> dir;
  char temp[260];
  GetTempPathA(sizeof temp, temp);
  dir.add(temp).add("objstore-msvc-host-").addNumber(GetCurrentProcessId());
  CreateDirectoryA(dir.text, nullptr);
  SetEnvironmentVariableA("ALLUSERSPROFILE", dir.text);
}

}  // namespace

extern "C" void __cdecl hostEntry(void) {
  useOwnAllUsersDirectory();
  void* module = LoadLibraryA(OBJSTORE_MODULE_FILE);
  CHECK(module != nullptr);
  if (module) {
    Exports e{};
    checkExports(module, e);
    if (e.initialize && e.uninitialize && e.commands && e.packets) {
      checkStartAndStop(e);
      CHECK(e.initialize() == 0);
      checkCreateCommand(e.commands());
      checkDataSlots(e.commands());
      checkPackets(e.commands(), e.packets());
      Command* prototype = checkCommandList(e.commands());
      CHECK(e.uninitialize() == 0);
      delete prototype;
    }
    checkVersionResource(module);
  }
  printNumber(checks.run);
  print(" checks, ");
  printNumber(checks.failed);
  print(" failed\n");
  ExitProcess(checks.failed == 0 && checks.run > 0 ? 0 : 1);
}
