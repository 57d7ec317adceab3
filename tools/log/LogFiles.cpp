// Rotation, clearing and following of the log file.
#include "LogFiles.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/File.h"
#include "platform/SystemError.h"
#include "system/Exception.h"
#include "system/Mutex.h"
#include "system/Security.h"

namespace objstore::logtool {

namespace fs = std::filesystem;

std::string mutexFailureReason(const std::string& mutexName, int32_t code) {
  return platform::mutexFailureReason(mutexName, code, systemMessage(code));
}

namespace {

constexpr size_t kHeadBytes = 128;
// How many rotated generations a follower looks through for the file it was reading.
constexpr int kRotatedSearch = 9;

// A reader on Windows may hold a file open for a moment (one poll of a follower) and the
// rename must wait for it; the writers cannot, they wait for the mutex we hold.
bool retrying(const std::function<bool(std::error_code&)>& step, std::error_code& ec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    ec.clear();
    if (step(ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string generation(const std::string& path, int n) { return path + "." + std::to_string(n); }

FileResult underMutex(const LogFile& log, uint32_t waitMs, std::string& why,
                      const std::function<FileResult(std::string&)>& work) {
  try {
    // As a writer takes it, but for a bounded time: another account may hold it.
    Mutex mutex(false, log.mutexName, true);
    InterProcessLock lock(mutex, waitMs);
    if (!lock.held()) {
      why = "the log's mutex " + log.mutexName + " stayed taken for " + std::to_string(waitMs / 1000) +
            " s: a writer holds it";
      return FileResult::Busy;
    }
    return work(why);
  } catch (const Win32Exception& e) {
    why = mutexFailureReason(log.mutexName, e.code());
    return FileResult::Failed;
  }
}

}  // namespace

FileResult rotateLog(const LogFile& log, int keep, uint32_t waitMs, std::string& why) {
  return underMutex(log, waitMs, why, [&](std::string& why) {
    // The new log first: when it cannot be made, nothing has moved.
    EmptyLog fresh;
    SecurityEveryone writers(false);  // as the writers make the log
    const FileResult made = fresh.prepare(log.path, writers.attributes(), why);
    if (made != FileResult::Done) return made;
    std::error_code ec;
    const std::string oldest = generation(log.path, keep);
    if (fs::exists(fs::symlink_status(oldest, ec)) &&
        !retrying([&](std::error_code& e) { return fs::remove(oldest, e) || !e; }, ec)) {
      why = "cannot delete " + oldest + ": " + ec.message();
      return FileResult::Failed;
    }
    for (int n = keep - 1; n >= 1; --n) {
      const std::string from = generation(log.path, n);
      if (!fs::exists(fs::symlink_status(from, ec))) continue;
      const std::string to = generation(log.path, n + 1);
      if (!retrying([&](std::error_code& e) {
            fs::rename(from, to, e);
            return !e;
          }, ec)) {
        why = "cannot rename " + from + " to " + to + ": " + ec.message();
        return FileResult::Failed;
      }
    }
    return fresh.putInPlace(generation(log.path, 1), why) ? FileResult::Done : FileResult::Failed;
  });
}

FileResult clearLog(const LogFile& log, uint32_t waitMs, std::string& why) {
  return underMutex(log, waitMs, why, [&](std::string& why) {
    EmptyLog fresh;
    SecurityEveryone writers(false);  // as the writers make the log
    const FileResult made = fresh.prepare(log.path, writers.attributes(), why);
    if (made != FileResult::Done) return made;
    return fresh.putInPlace(std::string(), why) ? FileResult::Done : FileResult::Failed;
  });
}

namespace {

// Opens only a regular file: anything else at path (a FIFO, a device) is refused before
// it is opened, so that nobody can make a reader wait on it.
bool openRegular(const std::string& path, std::ifstream& in, uint64_t& size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  in.open(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) return false;
  size = static_cast<uint64_t>(end);
  return true;
}

// Up to maxBytes from offset from of an open file.
std::string readAt(std::ifstream& in, uint64_t from, uint64_t maxBytes) {
  std::string bytes(static_cast<size_t>(maxBytes), '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(from));
  in.read(bytes.data(), static_cast<std::streamsize>(maxBytes));
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

constexpr uint64_t kChunk = 1 << 20;

}  // namespace

bool readFileRange(const std::string& path, uint64_t from, uint64_t maxBytes, std::string& bytes, uint64_t* size) {
  bytes.clear();
  std::ifstream in;
  uint64_t total = 0;
  if (!openRegular(path, in, total)) return false;
  if (size) *size = total;
  if (from < total) bytes = readAt(in, from, std::min(maxBytes, total - from));
  return true;
}

bool LogFollower::sameFile(const std::string& head) const {
  const size_t common = std::min(head.size(), head_.size());
  return head.compare(0, common, head_, 0, common) == 0;
}

void LogFollower::feed(std::string_view bytes, const Sink& sink, size_t& lines) {
  lines_.feed(bytes, [&](std::string_view line, bool crlf) {
    sink(line, crlf);
    ++lines;
  });
}

void LogFollower::endOfFile(const Sink& sink, size_t& lines) {
  if (lines_.hasPartial()) {
    sink(lines_.takePartial(), false);
    ++lines;
  }
  head_.clear();
  offset_ = 0;
}

void LogFollower::readRest(std::ifstream& in, uint64_t from, uint64_t size, const Sink& sink, size_t& lines) {
  for (uint64_t at = from; at < size;) {
    const std::string rest = readAt(in, at, std::min(kChunk, size - at));
    if (rest.empty()) break;
    at += rest.size();
    feed(rest, sink, lines);
  }
}

size_t LogFollower::flushPartial(const Sink& sink) {
  if (!lines_.hasPartial()) return 0;
  sink(lines_.takePartial(), false);
  return 1;
}

size_t LogFollower::poll(const Sink& sink) {
  size_t lines = 0;
  // One open for the whole poll: head, size and content all come from the same file, even
  // when it is renamed meanwhile.
  std::ifstream in;
  uint64_t size = 0;
  if (!openRegular(path_, in, size)) return 0;  // gone for now: it may come back
  const std::string head = readAt(in, 0, std::min<uint64_t>(size, kHeadBytes));
  if (offset_ > size || !sameFile(head)) {
    // Replaced: what the old file got after our last read is under a rotated name, if
    // anywhere, and the files rotated after it came between it and the new one. The first
    // generation whose head is ours is it.
    for (int n = 1; n <= kRotatedSearch && !head_.empty(); ++n) {
      std::ifstream old;
      uint64_t oldSize = 0;
      if (!openRegular(generation(path_, n), old, oldSize)) break;
      if (oldSize < offset_ || !sameFile(readAt(old, 0, std::min<uint64_t>(oldSize, kHeadBytes)))) continue;
      readRest(old, offset_, oldSize, sink, lines);
      for (int newer = n - 1; newer >= 1; --newer) {
        std::ifstream between;
        uint64_t betweenSize = 0;
        if (!openRegular(generation(path_, newer), between, betweenSize)) break;
        endOfFile(sink, lines);
        readRest(between, 0, betweenSize, sink, lines);
      }
      break;
    }
    endOfFile(sink, lines);
  }
  while (offset_ < size) {
    const std::string bytes = readAt(in, offset_, std::min(kChunk, size - offset_));
    if (bytes.empty()) break;
    if (head_.size() < kHeadBytes) head_.append(bytes, 0, std::min(bytes.size(), kHeadBytes - head_.size()));
    offset_ += bytes.size();
    feed(bytes, sink, lines);
  }
  return lines;
}

}  // namespace objstore::logtool
