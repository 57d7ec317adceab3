// What a host does with the module, in any order: starts and stops, commands made from
// property text, from other commands and from their bytes, lists, releases, the host's own
// registrations, packets into a target of the host's, and answer tests. Commands live on
// across stops and starts. Under ASan nothing freed may be read, and while the module runs
// its own prototype makes the command of a Data property.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/ObjStoreCommand.h"
#include "objstore/CommandManager.h"
#include "objstore/Data.h"
#include "objstore/PacketManager.h"
#include "platform/Environment.h"
#include "plugin/Singletons.h"

namespace {

// The module's stores and shared files in a directory of this process's own.
std::filesystem::path gRoot;

void removeRoot() {
  std::error_code ec;
  std::filesystem::remove_all(gRoot, ec);
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  uint8_t byte() { return at_ == end_ ? 0 : *at_++; }
  // A length byte, then that many bytes.
  std::string text() {
    size_t length = byte();
    if (length > static_cast<size_t>(end_ - at_)) length = static_cast<size_t>(end_ - at_);
    std::string out(reinterpret_cast<const char*>(at_), length);
    at_ += length;
    return out;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

std::string contentOf(const objstore::Data& data) {
  return data.size() ? std::string(reinterpret_cast<const char*>(data.data()), data.size()) : std::string();
}

objstore::Data bytesOf(const std::string& text) {
  return objstore::Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// While the module runs, a Data property is made by its raw-data prototype.
void checkPrototype() {
  if (!objstore::moduleContextBuilt()) return;
  objstore::CommandManager* commands = objstore::hostCommandManager();
  objstore::Command* made = commands->createCommand("<Data>3C6D207265717565737449443D2231223E</Data>");
  auto* raw = dynamic_cast<objstore::RawObjectStoreCommand*>(made);
  if (raw == nullptr || raw->requestID() != 1) __builtin_trap();
  commands->releaseCommand(made);
}

constexpr size_t kMaxHeld = 16;
constexpr int kMaxSteps = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under TMPDIR, else /tmp.
  std::string stem = (std::filesystem::temp_directory_path() / "objstore-fuzz-XXXXXX").string();
  if (!mkdtemp(stem.data())) std::abort();
  gRoot = stem;
  std::filesystem::create_directories(gRoot / "registry");
  std::filesystem::create_directories(gRoot / "allusers");
  std::filesystem::create_directories(gRoot / "shm");
  objstore::platform::setEnvironmentVariable("OBJSTORE_REGISTRY", (gRoot / "registry" / "store.db").c_str());
  objstore::platform::setEnvironmentVariable("ALLUSERSPROFILE", (gRoot / "allusers").c_str());
  objstore::platform::setEnvironmentVariable("OBJSTORE_SHM_DIR", (gRoot / "shm").c_str());
  std::atexit(removeRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  std::vector<objstore::Command*> held;
  objstore::Data target;  // the host's own
  auto pick = [&]() -> objstore::Command* { return held.empty() ? nullptr : held[in.byte() % held.size()]; };
  auto keep = [&](objstore::Command* command) {
    if (command == nullptr) __builtin_trap();  // memory does not run out here
    if (held.size() < kMaxHeld) held.push_back(command);
    else objstore::hostCommandManager()->releaseCommand(command);
  };

  for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
    objstore::CommandManager* commands = objstore::hostCommandManager();
    objstore::PacketManager* packets = objstore::hostPacketManager();
    switch (in.byte() % 12) {
      case 0:
        if (objstore::interpreterInitialize() != 0) __builtin_trap();
        checkPrototype();
        break;
      case 1:
        if (objstore::interpreterUninitialize() != 0) __builtin_trap();
        checkPrototype();
        break;
      case 2:
        keep(commands->createCommand(in.text()));
        break;
      case 3:
        if (objstore::Command* from = pick()) keep(from->create(in.text()));
        break;
      case 4:
        if (objstore::Command* from = pick()) keep(commands->createFromData(*from));
        break;
      case 5: {
        objstore::CommandList list;
        if (commands->getCommandList(in.text(), list) != 0) __builtin_trap();
        for (objstore::Command* made : list) keep(made);
        break;
      }
      case 6:
        if (!held.empty()) {
          const size_t i = in.byte() % held.size();
          commands->releaseCommand(held[i]);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 7: {
        objstore::CommandList list;
        const size_t count = held.empty() ? 0 : in.byte() % (held.size() + 1);
        for (size_t i = 0; i < count; ++i) list.push_back(held[held.size() - 1 - i]);
        held.resize(held.size() - count);
        commands->releaseCommandList(list);
        if (!list.empty()) __builtin_trap();
        break;
      }
      case 8: {
        // A kept command's bytes or bytes of the input as the received packet.
        objstore::Command* from = (in.byte() & 1) ? pick() : nullptr;
        objstore::Data received = from ? objstore::Data(*from) : bytesOf(in.text());
        const std::string before = contentOf(target);
        uint32_t consumed = 0xFFFFFFFF;
        const int32_t rc = packets->interpretPacket(received, target, &consumed);
        if (rc == 0 && (consumed != received.size() || contentOf(target) != before + contentOf(received)))
          __builtin_trap();
        if (rc != 0 && (consumed != 0xFFFFFFFF || contentOf(target) != before)) __builtin_trap();
        break;
      }
      case 9:
        if (objstore::Command* command = pick()) {
          (void)command->isResponse(target);
          (void)command->isValid();
        }
        break;
      case 10:
        if (objstore::Command* command = pick()) commands->registerCommand(command);
        break;
      case 11:
        if (packets->resetTarget(target) != 0 || target.size() != 0) __builtin_trap();
        break;
    }
  }

  // Back to a module that never ran, for the next input.
  for (objstore::Command* command : held) objstore::hostCommandManager()->releaseCommand(command);
  while (objstore::interpreterUsers() > 0) objstore::interpreterUninitialize();
  while (objstore::interpreterUsers() < 0) objstore::interpreterInitialize();
  objstore::destroyManagers();
  return 0;
}
