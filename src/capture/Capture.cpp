// Capture: the switch's cached word, this process's capture file and its records.
#include "capture/Capture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "capture/CaptureLine.h"
#include "capture/CaptureSwitch.h"
#include "commands/ObjStoreCommand.h"
#include "config/Localize.h"
#include "platform/File.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemError.h"
#include "platform/SystemPaths.h"
#include "system/CriticalSection.h"
#include "system/Exception.h"

#ifndef OBJSTORE_VERSION
#define OBJSTORE_VERSION "unknown"
#endif

namespace objstore::capture {

namespace {

#ifdef _WIN32
constexpr char kPlatform[] = "windows";
#else
constexpr char kPlatform[] = "linux";
#endif

// What the closing line needs beyond the bound, at most.
constexpr uint64_t kClosingRoom = 256;

// A taken name (a pid used again) is tried with a number after it, a few times.
constexpr int kNameAttempts = 16;

std::string timeText() {
  const platform::LocalTime t = platform::localTime();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return buffer;
}

LineBuilder callLine(const char* call) {
  LineBuilder line;
  line.text("call", call)
      .text("time", timeText())
      .number("pid", platform::currentProcessId())
      .number("tid", platform::currentThreadId())
      .text("module", OBJSTORE_VERSION);
  return line;
}

// This process's capture file: made at the first record after the switch went on, closed
// with one line when the switch goes off or the file reaches its bound.
class Recorder {
 public:
  ~Recorder() {
    CriticalSectionLock lock(&lock_);
    if (file_ && owner_ == platform::currentProcessId()) platform::closeFile(file_);
    file_ = nullptr;
  }

  void switched(const SwitchState& state) {
    CriticalSectionLock lock(&lock_);
    bound_ = state.bound;
    if (state.on) {
      // A file that could not be made is tried again with each new reading of the switch.
      if (state_ == State::Failed) state_ = State::Idle;
      return;
    }
    if (state_ == State::Open && owner_ == platform::currentProcessId()) close("switched off");
    forgetFile();
    state_ = State::Idle;
  }

  void write(const std::string& line) {
    CriticalSectionLock lock(&lock_);
    const uint32_t self = platform::currentProcessId();
    if (owner_ != self) {
      // A forked child writes a file of its own; its parent's stays the parent's.
      forgetFile();
      state_ = State::Idle;
    }
    if (state_ == State::Idle) open(self);
    if (state_ != State::Open) return;
    if (written_ + line.size() > std::min<uint64_t>(bound_, limit_)) {
      close("size bound reached");
      state_ = State::Full;
      return;
    }
    if (platform::appendToPrivateFile(file_, line.data(), static_cast<uint32_t>(line.size()))) written_ += line.size();
  }

  std::string path() {
    CriticalSectionLock lock(&lock_);
    return state_ == State::Open || state_ == State::Full ? platform::nativePath(path_) : std::string();
  }

 private:
  enum class State { Idle, Open, Full, Failed };

  void open(uint32_t self) {
    const std::string dir = captureDirectory();
    const std::string stem = fileUserName() + "-" + std::to_string(self);
    owner_ = self;
    for (int attempt = 0; attempt < kNameAttempts && !file_; ++attempt) {
      const std::string name = stem + (attempt ? "-" + std::to_string(attempt) : std::string()) + ".jsonl";
      file_ = platform::createPrivateFile(dir, name);
      if (file_) path_ = dir + "\\" + name;
    }
    if (!file_) {
      state_ = State::Failed;
      return;
    }
    state_ = State::Open;
    written_ = 0;
    // A write past the file-size limit would end the host: the bound stays below it, with
    // room for the closing line.
    const uint64_t largest = platform::largestFileSize();
    limit_ = largest > kClosingRoom ? largest - kClosingRoom : 0;
    LineBuilder head;
    head.text("capture", "open")
        .number("format", 1)
        .text("module", OBJSTORE_VERSION)
        .text("platform", kPlatform)
        .text("user", platform::currentUserName())
        .number("pid", self)
        .text("time", timeText())
        .number("bound", bound_);
    const std::string line = head.finish();
    if (platform::appendToPrivateFile(file_, line.data(), static_cast<uint32_t>(line.size()))) written_ += line.size();
  }

  void close(const char* reason) {
    LineBuilder tail;
    tail.text("capture", "closed").text("reason", reason).text("time", timeText()).number("bytes", written_);
    const std::string line = tail.finish();
    platform::appendToPrivateFile(file_, line.data(), static_cast<uint32_t>(line.size()));
    platform::closeFile(file_);
    file_ = nullptr;
  }

  // After a fork the handle is the child's own copy of the descriptor: closing it leaves
  // the parent's file open in the parent.
  void forgetFile() {
    if (file_) platform::closeFile(file_);
    file_ = nullptr;
    path_.clear();
    owner_ = platform::currentProcessId();
  }

  CriticalSection lock_;
  State state_ = State::Idle;
  platform::FileHandle file_ = nullptr;
  uint32_t owner_ = 0;
  uint64_t written_ = 0;
  uint32_t bound_ = kDefaultBound;
  uint64_t limit_ = UINT64_MAX;  // below the process's file-size limit
  std::string path_;
};

Recorder& recorder() {
  static Recorder instance;
  return instance;
}

std::atomic<bool> refreshing{false};

void write(LineBuilder& line) {
  try {
    recorder().write(line.finish());
  } catch (...) {
    // Capture never fails its caller.
  }
}

uint32_t sizeOf(const Data& d) { return d.size(); }

}  // namespace

bool Gate::refresh() {
  // One thread reads the registry; the others go on with the last reading meanwhile.
  if (refreshing.exchange(true, std::memory_order_acquire)) return (word_.load(std::memory_order_relaxed) >> 32) != 0;
  SwitchState state;
  try {
    state = readSwitch(Localize::getInstance());
  } catch (const Win32Exception&) {
    // No localisation (the module is not started): there is no key to read.
  } catch (const std::exception&) {
  }
  try {
    recorder().switched(state);
  } catch (...) {
  }
  const uint32_t stamp = platform::coarseTickCount();
  word_.store((static_cast<uint64_t>(state.on) << 32) | (stamp ? stamp : 1), std::memory_order_relaxed);
  refreshing.store(false, std::memory_order_release);
  return state.on;
}

void recordCreate(std::string_view text, const Command* made) {
  try {
    LineBuilder line = callLine("createCommand");
    line.hex("text", reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    if (made) {
      line.text("cmd", toHex(reinterpret_cast<const uint8_t*>(&made), sizeof made));
      line.hex("bytes", made->data(), made->size());
      const auto* objectStore = dynamic_cast<const ObjStoreCommand*>(made);
      line.number("requestID", objectStore ? objectStore->requestID() : 0);
      line.text("name", made->name());
      line.number("code", 0);
    } else {
      // No command: the reason the thread's last error holds, as the host would read it.
      line.null("cmd").number("code", platform::lastError());
    }
    write(line);
  } catch (...) {
  }
}

void recordPacket(const Data& received, const Data& target, uint32_t targetBefore, int32_t code,
                  const uint32_t* consumed, uint32_t consumedBefore) {
  try {
    LineBuilder line = callLine("interpretPacket");
    line.hex("received", received.data(), received.size());
    line.number("targetBefore", targetBefore);
    line.hex("target", target.data(), target.size());
    line.number("code", code);
    if (consumed) line.number("consumedBefore", consumedBefore).number("consumed", *consumed);
    else line.null("consumed");
    write(line);
  } catch (...) {
  }
}

void recordVerdict(const Command& command, uint32_t requestId, const Data& received, bool verdict) {
  try {
    const Command* self = &command;
    LineBuilder line = callLine("isResponse");
    line.text("cmd", toHex(reinterpret_cast<const uint8_t*>(&self), sizeof self));
    line.number("requestID", requestId);
    line.hex("bytes", received.data(), received.size());
    line.flag("verdict", verdict);
    write(line);
  } catch (...) {
  }
}

void PacketCall::begin() {
  if (consumed_) consumedBefore_ = *consumed_;
  try {
    before_ = sizeOf(target_);
  } catch (...) {
  }
}

std::string currentFilePath() { return recorder().path(); }

}  // namespace objstore::capture
