// What a host does with the module, one call per step decoded from a fuzz input: starts and
// stops, commands made from property text, from other commands and from their bytes, lists,
// releases, the host's own registrations, packets into a target of the host's, and answer
// tests. Commands live on across stops and starts. Shared by the targets that drive the
// exports (with logging off and on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "commands/ObjStoreCommand.h"
#include "objstore/CommandManager.h"
#include "objstore/Data.h"
#include "objstore/PacketManager.h"
#include "platform/Environment.h"
#include "plugin/Singletons.h"

namespace objstore::fuzz {

// A property text or packet: a length byte and that many bytes; without CR and LF when lines
// must stay whole (a text the log writes as it is).
inline std::string textOf(Input& in, bool lineEnds = true) {
  std::string out = in.bytes(255);
  if (!lineEnds) std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

// The module's stores and shared files in a directory of this process's own.
inline const std::filesystem::path& privateRoot() { return temporaryDirectory(); }

inline void makePrivateRoot() {
  std::filesystem::create_directories(privateRoot() / "registry");
  std::filesystem::create_directories(privateRoot() / "allusers");
  std::filesystem::create_directories(privateRoot() / "shm");
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", (privateRoot() / "registry" / "store.db").c_str());
  platform::setEnvironmentVariable("ALLUSERSPROFILE", (privateRoot() / "allusers").c_str());
  platform::setEnvironmentVariable("OBJSTORE_SHM_DIR", (privateRoot() / "shm").c_str());
}

inline std::string contentOf(const Data& data) {
  return data.size() ? std::string(reinterpret_cast<const char*>(data.data()), data.size()) : std::string();
}

inline Data bytesOf(const std::string& text) {
  return Data(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// While the module runs, a Data property is made by its raw-data prototype.
inline void checkPrototype() {
  if (!moduleContextBuilt()) return;
  CommandManager* commands = hostCommandManager();
  Command* made = commands->createCommand("<Data>3C6D207265717565737449443D2231223E</Data>");
  auto* raw = dynamic_cast<RawObjectStoreCommand*>(made);
  if (raw == nullptr || raw->requestID() != 1) __builtin_trap();
  commands->releaseCommand(made);
}

// The host's side of one input: the commands it holds and its own target.
class Host {
 public:
  static constexpr size_t kMaxHeld = 16;
  static constexpr int kCalls = 12;

  Host(Input& in, bool lineEnds) : in_(in), lineEnds_(lineEnds) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // Back to a module that never ran, for the next input.
  ~Host() {
    for (Command* command : held_) hostCommandManager()->releaseCommand(command);
    while (interpreterUsers() > 0) interpreterUninitialize();
    while (interpreterUsers() < 0) interpreterInitialize();
    destroyManagers();
  }

  // One host call, call % kCalls; what each answers is checked where the host can tell.
  void step(int call) {
    CommandManager* commands = hostCommandManager();
    PacketManager* packets = hostPacketManager();
    switch (call % kCalls) {
      case 0:
        if (interpreterInitialize() != 0) __builtin_trap();
        checkPrototype();
        break;
      case 1:
        if (interpreterUninitialize() != 0) __builtin_trap();
        checkPrototype();
        break;
      case 2:
        keep(commands->createCommand(textOf(in_, lineEnds_)));
        break;
      case 3:
        if (Command* from = pick()) keep(from->create(textOf(in_, lineEnds_)));
        break;
      case 4:
        if (Command* from = pick()) keep(commands->createFromData(*from));
        break;
      case 5: {
        CommandList list;
        if (commands->getCommandList(textOf(in_, lineEnds_), list) != 0) __builtin_trap();
        for (Command* made : list) keep(made);
        break;
      }
      case 6:
        if (!held_.empty()) {
          const size_t i = in_.byte() % held_.size();
          commands->releaseCommand(held_[i]);
          held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 7: {
        CommandList list;
        const size_t count = held_.empty() ? 0 : in_.byte() % (held_.size() + 1);
        for (size_t i = 0; i < count; ++i) list.push_back(held_[held_.size() - 1 - i]);
        held_.resize(held_.size() - count);
        commands->releaseCommandList(list);
        if (!list.empty()) __builtin_trap();
        break;
      }
      case 8: {
        // A kept command's bytes or bytes of the input as the received packet.
        Command* from = (in_.byte() & 1) ? pick() : nullptr;
        Data received = from ? Data(*from) : bytesOf(textOf(in_, lineEnds_));
        const std::string before = contentOf(target_);
        uint32_t consumed = 0xFFFFFFFF;
        const int32_t rc = packets->interpretPacket(received, target_, &consumed);
        if (rc == 0 && (consumed != received.size() || contentOf(target_) != before + contentOf(received)))
          __builtin_trap();
        if (rc != 0 && (consumed != 0xFFFFFFFF || contentOf(target_) != before)) __builtin_trap();
        break;
      }
      case 9:
        if (Command* command = pick()) {
          (void)command->isResponse(target_);
          (void)command->isValid();
        }
        break;
      case 10:
        if (Command* command = pick()) commands->registerCommand(command);
        break;
      case 11:
        if (packets->resetTarget(target_) != 0 || target_.size() != 0) __builtin_trap();
        break;
    }
  }

 private:
  Command* pick() { return held_.empty() ? nullptr : held_[in_.byte() % held_.size()]; }
  void keep(Command* command) {
    if (command == nullptr) __builtin_trap();  // memory does not run out here
    if (held_.size() < kMaxHeld) held_.push_back(command);
    else hostCommandManager()->releaseCommand(command);
  }

  Input& in_;
  bool lineEnds_;
  std::vector<Command*> held_;
  Data target_;  // the host's own
};

}  // namespace objstore::fuzz
