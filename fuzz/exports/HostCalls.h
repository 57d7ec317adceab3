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

#include "commands/ObjStoreCommand.h"
#include "objstore/CommandManager.h"
#include "objstore/Data.h"
#include "objstore/PacketManager.h"
#include "platform/Environment.h"
#include "plugin/Singletons.h"

namespace objstore::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
  bool empty() const { return at_ == end_; }
  uint8_t byte() { return at_ == end_ ? 0 : *at_++; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }
  // A length byte, then that many bytes; without CR and LF when lines must stay whole (a
  // text the log writes as it is).
  std::string text() {
    size_t length = byte();
    if (length > static_cast<size_t>(end_ - at_)) length = static_cast<size_t>(end_ - at_);
    std::string out(reinterpret_cast<const char*>(at_), length);
    at_ += length;
    if (noLineEnds_) std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
    return out;
  }
  void keepLinesWhole() { noLineEnds_ = true; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool noLineEnds_ = false;
};

// The module's stores and shared files in a directory of this process's own (under TMPDIR,
// else /tmp), removed at exit.
inline std::filesystem::path& privateRoot() {
  static std::filesystem::path root;
  return root;
}

inline void makePrivateRoot() {
  std::string stem = (std::filesystem::temp_directory_path() / "objstore-fuzz-XXXXXX").string();
  if (!mkdtemp(stem.data())) std::abort();
  privateRoot() = stem;
  std::filesystem::create_directories(privateRoot() / "registry");
  std::filesystem::create_directories(privateRoot() / "allusers");
  std::filesystem::create_directories(privateRoot() / "shm");
  platform::setEnvironmentVariable("OBJSTORE_REGISTRY", (privateRoot() / "registry" / "store.db").c_str());
  platform::setEnvironmentVariable("ALLUSERSPROFILE", (privateRoot() / "allusers").c_str());
  platform::setEnvironmentVariable("OBJSTORE_SHM_DIR", (privateRoot() / "shm").c_str());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(privateRoot(), ec);
  });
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

  explicit Host(Input& in) : in_(in) {}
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
        keep(commands->createCommand(in_.text()));
        break;
      case 3:
        if (Command* from = pick()) keep(from->create(in_.text()));
        break;
      case 4:
        if (Command* from = pick()) keep(commands->createFromData(*from));
        break;
      case 5: {
        CommandList list;
        if (commands->getCommandList(in_.text(), list) != 0) __builtin_trap();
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
        Data received = from ? Data(*from) : bytesOf(in_.text());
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
  std::vector<Command*> held_;
  Data target_;  // the host's own
};

}  // namespace objstore::fuzz
