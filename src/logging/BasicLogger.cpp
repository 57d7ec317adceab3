// BasicLogger: the record writer, the settings cache and the scope depths.
#include "logging/BasicLogger.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "system/Exception.h"
#include "platform/Clock.h"
#include "platform/ErrorCodes.h"
#include "platform/File.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemPaths.h"

namespace objstore {

namespace {

// Shared by the whole process: one logger that fails to get its mutex makes isEnabledFor answer
// false for every logger, and nothing here sets it back.
std::atomic<bool> gFailed{false};
std::atomic<BasicLogger*> gInstance{nullptr};
std::atomic<bool> gPublished{false};

constexpr uint32_t kMaxAge = 5000;
const std::string kStartLog = "startLog";

// Only the part after the last backslash is used, since a Win32 mutex name may not hold one:
// "d:\logs\a.log" gives "VRLOG_a.log". Files of the same name in different directories therefore
// share one mutex.
std::string mutexNameFor(const std::string& pathText) {
  const size_t slash = pathText.rfind('\\');
  return "VRLOG_" + (slash == std::string::npos ? pathText : pathText.substr(slash + 1));
}

std::string placedPath(const std::string& pathText) {
  if (pathText.find('\\') != std::string::npos) return pathText;
  // A bare file name goes to the root of the system drive.
  char windows[261] = {};
  const uint32_t n = platform::windowsDirectory(windows, sizeof windows);
  // Keeps the drive and its backslash: "D:\Windows" gives "D:\". A length of 0 or one beyond the
  // buffer falls back to drive c.
  std::string root = (n == 0 || n > 260) ? std::string("c:\\") : std::string(windows).substr(0, 3);
  return root + pathText;
}

// Four digits are a minimum, not a limit: 0x1a4 gives "pid=01a4 " and 0x12345 gives "pid=12345 ".
void appendHex4(std::string& out, const char* label, uint32_t value) {
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%s%04x ", label, value);
  out.append(buffer, static_cast<size_t>(n));
}

}  // namespace

BasicLogger::BasicLogger(const std::string& pathText, int32_t componentWidth) : componentWidth_(componentWidth) {
  try {
    mutex_ = std::make_unique<Mutex>(false, mutexNameFor(pathText), true);
    path_ = placedPath(pathText);
  } catch (const Win32Exception&) {
    // Without its mutex the logger must never write: it marks itself failed for good.
    gFailed = true;
  }
}

BasicLogger::~BasicLogger() {
  if (mutex_ && anyHeldBack_.load(std::memory_order_acquire)) {
    try {
      InterProcessLock lock(*mutex_, 0, InterProcessLock::AtZero::OneAttempt);
      if (lock.held()) {
        std::string records;
        Header header{1, 1, 1};
        {
          CriticalSectionLock held(&heldBackLock_);
          header = heldBackHeader_;
        }
        prependHeldBack(records, header, components::ObjInterpreter);
        if (!records.empty()) append(records);
      }
    } catch (const Win32Exception&) {
    } catch (const std::bad_alloc&) {
    }
  }
  CriticalSectionLock lock(&cacheLock_);
  cache_.clear();
}

// The text ends at its first zero byte, as the other overload reads a C string.
void BasicLogger::log(const LoggerComponent& component, uint32_t level, const std::string& text) {
  log(component, level, text.c_str());
}

void BasicLogger::log(const LoggerComponent& component, uint32_t level, const char* text) {
  if (!mutex_) return;  // failed at construction: nothing is written, gate or no gate
  try {
    Header header{0, 0, 0};
    readCachedSetting("Clocktime_In_Header", header.time, 1, kMaxAge);
    readCachedSetting("Proc_Id_In_Header", header.process, 1, kMaxAge);
    readCachedSetting("Thread_Id_In_Header", header.thread, 1, kMaxAge);

    InterProcessLock lock(*mutex_, mutexWait(), InterProcessLock::AtZero::OneAttempt);
    noteWait(lock.held());
    std::string record = compose(header, component, level, text, true);
    if (!lock.held()) {
      // Held elsewhere: kept for the next record that gets the mutex. No other process may
      // stop this one, and nothing is written without the mutex.
      holdBack(std::move(record), header);
      return;
    }
    if (anyHeldBack_.load(std::memory_order_acquire)) prependHeldBack(record, header, component);
    append(record);
  } catch (const Win32Exception&) {
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::runtime_error&) {  // stream failures included
  }
}

std::string BasicLogger::compose(const Header& header, const LoggerComponent& component, uint32_t level,
                                 const char* text, bool indented) {
  std::string record = recordPrefix(component, level, text);
  record.reserve(record.size() + 64 + component.nameRef().size() + std::char_traits<char>::length(text));
  if (header.time) {
    const platform::LocalTime t = platform::localTime();
    char buffer[32];
    int n = std::snprintf(buffer, sizeof buffer, "%04u/%02u/%02u-%02u:%02u:%02u.%03u ", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.milliseconds);
    record.append(buffer, static_cast<size_t>(n));
  }
  if (header.process) appendHex4(record, "pid=", platform::currentProcessId());
  if (header.thread) appendHex4(record, "tid=", platform::currentThreadId());
  const std::string& name = component.nameRef();
  record += name;
  if (static_cast<int64_t>(name.size()) < componentWidth_) record.append(componentWidth_ - name.size(), ' ');
  record += ' ';
  const int32_t depth = indented ? depthOf(platform::currentThreadId()) : 0;
  if (depth > 0) record.append(static_cast<size_t>(depth), ' ');
  record += text;
  record += recordSuffix(component, level, text);
  record += "\r\n";
  return record;
}

void BasicLogger::holdBack(std::string&& record, const Header& header) {
  const uint32_t self = platform::currentProcessId();
  CriticalSectionLock lock(&heldBackLock_);
  heldBackHeader_ = header;
  if (heldBackBy_ != self) {
    heldBack_.clear();
    heldBackBytes_ = 0;
    lostRecords_ = 0;
    heldBackBy_ = self;
  }
  if (heldBack_.size() < kHeldBackRecords && record.size() <= kHeldBackBytes - heldBackBytes_) {
    heldBackBytes_ += record.size();
    heldBack_.push_back(std::move(record));
  } else {
    ++lostRecords_;
  }
  anyHeldBack_.store(true, std::memory_order_release);
}

void BasicLogger::prependHeldBack(std::string& record, const Header& header, const LoggerComponent& component) {
  std::vector<std::string> records;
  uint32_t lost = 0;
  {
    CriticalSectionLock lock(&heldBackLock_);
    if (heldBackBy_ == platform::currentProcessId()) {
      records.swap(heldBack_);
      lost = lostRecords_;
    }
    heldBack_.clear();
    heldBackBytes_ = 0;
    lostRecords_ = 0;
    anyHeldBack_.store(false, std::memory_order_release);
  }
  std::string all;
  for (const std::string& r : records) all += r;
  if (lost > 0) {
    const std::string note = "records not written while the log's mutex was held elsewhere: " + std::to_string(lost);
    all += compose(header, component, LogLevel::L1, note.c_str(), false);
  }
  record.insert(0, all);
}

void BasicLogger::append(const std::string& records) {
  // Opening the existing file tells whether it is missing; when it is there, that same
  // handle takes the record (opening it again "always" would find the same file).
  platform::FileHandle file =
      platform::openSharedFile(path_, false, platform::FileDisposition::OpenExisting, security_.attributes());
  if (!file) {
    onLogFileMissing();
    file = platform::openSharedFile(path_, false, platform::FileDisposition::OpenAlways, security_.attributes());
  }
  if (!file) return;  // the records are lost, silently
  platform::appendToFile(file, records.data(), static_cast<uint32_t>(records.size()));
  platform::closeFile(file);
}

void BasicLogger::deleteLogFile() {
  if (!mutex_) return;
  InterProcessLock lock(*mutex_, mutexWait(), InterProcessLock::AtZero::OneAttempt);
  noteWait(lock.held());
  if (lock.held()) platform::deleteFile(path_);
}

// The base rule for "startLog" is the file itself: logging is on while the log file exists and can
// be opened. Other names just get their default.
void BasicLogger::readSetting(const std::string& name, uint32_t& value, uint32_t defaultValue) {
  value = defaultValue;
  if (name == "startLog") {
    value = LogLevel::All;
    platform::FileHandle file =
        platform::openSharedFile(path_, true, platform::FileDisposition::OpenExisting, security_.attributes());
    if (!file) value = 0;
    platform::closeFile(file);
  }
}

void BasicLogger::onLogFileMissing() {}

std::string BasicLogger::recordPrefix(const LoggerComponent&, uint32_t, const char*) { return std::string(); }

std::string BasicLogger::recordSuffix(const LoggerComponent&, uint32_t, const char*) { return std::string(); }

bool BasicLogger::isEnabledFor(const LoggerComponent& component, uint32_t level) {
  if (gFailed) return false;
  if (level & LogLevel::L1) return true;
  uint32_t start = 0;
  // The cache's own rule, on its mirrored entry.
  const uint64_t entry = startLog_.load(std::memory_order_acquire);
  const auto readTime = static_cast<uint32_t>(entry >> 32);
  const uint32_t now = platform::tickCount();
  if (readTime < now && now - readTime < kMaxAge) start = static_cast<uint32_t>(entry);
  else readCachedSetting(kStartLog, start, 0, kMaxAge);
  if (start == 0) return false;
  // A failed read of "All" leaves the previous value in place.
  uint32_t all = 0;
  {
    CriticalSectionLock lock(&cacheLock_);
    readCachedSetting("All", all_, components::All.level(), kMaxAge);
    all = all_;
  }
  uint32_t own = 0;
  readCachedSetting(component.nameRef(), own, component.level(), kMaxAge);
  return (level & (all | own)) != 0;
}

void BasicLogger::readCachedSetting(const std::string& name, uint32_t& value, uint32_t defaultValue,
                                    uint32_t maxAge) {
  CriticalSectionLock lock(&cacheLock_);
  const uint32_t now = platform::tickCount();
  auto it = cache_.find(name);
  // Read in this very tick, or before the counter wrapped: stale.
  if (it != cache_.end() && it->second.readTime < now && now - it->second.readTime < maxAge) {
    value = it->second.value;
    return;
  }
  readSetting(name, value, defaultValue);
  // Stamped when the read ends: a read slower than maxAge would otherwise be stale at once,
  // and every decision would wait for the registry again.
  const CachedSetting read{value, platform::tickCount()};
  cache_[name] = read;
  if (name == kStartLog) startLog_.store(uint64_t{read.readTime} << 32 | read.value, std::memory_order_release);
}

int32_t BasicLogger::setComponentWidth(int32_t width) {
  if (width == 0) return platform::kErrorInvalidParameter;
  componentWidth_ = width;
  return platform::kErrorSuccess;
}

void BasicLogger::enterScope() {
  CriticalSectionLock lock(&depthLock_);
  ++depths_[platform::currentThreadId()];
}

void BasicLogger::leaveScope() {
  CriticalSectionLock lock(&depthLock_);
  --depths_[platform::currentThreadId()];
}

// Looking up a thread not seen before inserts a depth of 0, so even this read changes the map and
// needs the lock.
int32_t BasicLogger::depthOf(uint32_t threadId) {
  CriticalSectionLock lock(&depthLock_);
  return depths_[threadId];
}

BasicLogger& BasicLogger::getInstance() {
  // Loaded once into a local, so an unpublish after the check cannot turn the returned reference
  // into a null one.
  BasicLogger* logger = gInstance.load();
  if (!gPublished.load() || !logger) throw Win32Exception("BasicLogger::getInstance()", 1, "", 0);
  return *logger;
}

bool BasicLogger::constructionFailed() { return gFailed; }

void BasicLogger::publish(BasicLogger* logger) {
  // The pointer is stored before the flag, so whoever sees the flag set by a first publish also
  // finds the logger.
  gInstance = logger;
  gPublished = logger != nullptr;
  // Release order lets a thread that loads the gate with acquire see the logger fully built.
  gate_.store(logger, std::memory_order_release);
}

BasicLogger* BasicLogger::published() { return gPublished ? gInstance.load() : nullptr; }

void BasicLogger::unpublish() {
  // Reverse order of publish: the flag falls before the pointer is cleared.
  gPublished = false;
  gInstance = nullptr;
}


}  // namespace objstore
