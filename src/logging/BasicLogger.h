// BasicLogger: composes log records (time, process and thread ids, the component column,
// the writing thread's scope indentation, the text) and appends each one to the shared log
// file under a named mutex, opening and closing the file per record so that other
// processes and tools may read, rename or delete it in between.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/LoggerComponent.h"
#include "system/CriticalSection.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace objstore {

class BasicLogger {
 public:
  // The longest a record (or deleteLogFile) waits for the file mutex; then the record is
  // dropped, as one whose file cannot be opened. Any local user can open the mutex and hold
  // it: no such user may stop a host for longer.
  static constexpr uint32_t kMutexWait = 3000;
  // Once a wait ran out, records do not wait at all until one gets the mutex again: each
  // makes one attempt, so that a mutex held for good costs a logging host nothing. What
  // cannot be written is held back, at most this many records and bytes (the rest are
  // counted), and written in order by the next record that gets the mutex.
  static constexpr size_t kHeldBackRecords = 256;
  static constexpr size_t kHeldBackBytes = 64 * 1024;

  BasicLogger(const std::string& pathText, int32_t componentWidth);
  BasicLogger(const BasicLogger&) = delete;
  BasicLogger& operator=(const BasicLogger&) = delete;

  // Writes what is still held back when the mutex can be had at once.
  virtual ~BasicLogger();
  virtual void log(const LoggerComponent& component, uint32_t level, const std::string& text);
  virtual void log(const LoggerComponent& component, uint32_t level, const char* text);
  virtual void deleteLogFile();
  // Without a registry: every switch is its default, and "startLog" is on exactly when the
  // log file can be opened, so the presence of the file switches logging on.
  virtual void readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue);
  virtual void onLogFileMissing();
  // A record is composed with the mutex held, or, when another process holds it, to be held
  // back and written later.
  virtual std::string recordPrefix(const LoggerComponent& component, uint32_t level, const char* text);
  virtual std::string recordSuffix(const LoggerComponent& component, uint32_t level, const char* text);

  bool isEnabledFor(const LoggerComponent& component, uint32_t level);
  void readCachedSetting(const std::string& name, uint32_t& value, uint32_t defaultValue, uint32_t maxAge);
  // 87 for a width of 0 (the width stays), else 0.
  int32_t setComponentWidth(int32_t width);
  void enterScope();
  void leaveScope();
  int32_t depthOf(uint32_t threadId);

  const std::string& path() const { return path_; }
  std::string mutexName() const { return mutex_ ? mutex_->name() : std::string(); }

  // The published logger; raises "BasicLogger::getInstance()" (code 1) when there is none.
  static BasicLogger& getInstance();
  // True once a logger's file mutex could not be created; lasts for the process.
  static bool constructionFailed();

 protected:
  // For Logger::createInstance / destroyInstance: the published pointer and flag, and the
  // pointer that the gate tests.
  static void publish(BasicLogger* logger);
  static BasicLogger* published();
  static void unpublish();

 public:
  // The pointer the logging gate tests first: null while no logger exists. Inline, so
  // that the common answer "no logger" costs one load in the caller.
  static BasicLogger* gateLogger() { return gate_.load(std::memory_order_acquire); }

 private:
  static inline std::atomic<BasicLogger*> gate_{nullptr};

 private:
  struct CachedSetting {
    uint32_t value;
    uint32_t readTime;
  };

  struct Header {
    uint32_t time, process, thread;
  };

  // How long the next wait for the file mutex may take (0: one attempt); notes whether it
  // ran out.
  uint32_t mutexWait() const { return stalled_.load(std::memory_order_relaxed) ? 0 : kMutexWait; }
  void noteWait(bool held) {
    if (stalled_.load(std::memory_order_relaxed) == held) stalled_.store(!held, std::memory_order_relaxed);
  }
  std::string compose(const Header& header, const LoggerComponent& component, uint32_t level, const char* text,
                      bool indented);
  void holdBack(std::string&& record, const Header& header);
  // The held-back records (and, after an overflow, one saying how many were lost) in front
  // of record; called with the mutex held.
  void prependHeldBack(std::string& record, const Header& header, const LoggerComponent& component);
  void append(const std::string& records);

  std::unique_ptr<Mutex> mutex_;
  std::atomic<bool> stalled_{false};  // the last wait for the mutex ran out
  CriticalSection heldBackLock_;
  std::vector<std::string> heldBack_;
  size_t heldBackBytes_ = 0;
  uint32_t lostRecords_ = 0;
  uint32_t heldBackBy_ = 0;  // the process that held them back: a forked child drops its parent's
  std::atomic<bool> anyHeldBack_{false};
  Header heldBackHeader_{1, 1, 1};  // the header switches as the last held-back record had them
  std::string path_;
  int32_t componentWidth_;
  CriticalSection depthLock_;
  std::map<uint32_t, int32_t> depths_;
  SecurityEveryone security_{false};
  CriticalSection cacheLock_;  // the cache is shared by every host thread
  std::map<std::string, CachedSetting> cache_;
  // The cache's "startLog" entry again, read time above value, for the question every gate
  // decision asks first: answered from it without the lock while it is fresh. A read time of
  // all bits is never fresh (no tick is above it): the entry is not there yet.
  std::atomic<uint64_t> startLog_{~uint64_t{0}};
  uint32_t all_ = 0;  // the current "All" mask: nothing until it was read once
};

}  // namespace objstore
