// The log file as a whole: rotated and emptied under the log's named mutex (the one every
// writer takes around a record, so no record is cut or lost), and followed as it grows,
// across a rotation, a deletion and a new file.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "LogRecord.h"
#include "platform/LogFileAccess.h"

namespace objstore::logtool {

using platform::EmptyLog;
using platform::FileResult;
using platform::LogFileTrouble;
using platform::logFileAdvice;
using platform::mayCreateFileIn;
using platform::registryFailureReason;

// Why a writer of this user could not open the log's mutex: what creating it answered, in
// plain words and what to do.
std::string mutexFailureReason(const std::string& mutexName, int32_t code);

// The log file (a path as the platform's file calls take it) and the name of its mutex.
struct LogFile {
  std::string path;
  std::string mutexName;
};

// Under the mutex (waiting at most waitMs for it, Busy when it stays taken): path.N goes,
// path.N-1 becomes path.N and so on, and the content of path ends under path.1, while path
// is from one moment to the next an empty file of the same owner and mode, so that every
// user's writers go on logging where only root may make files. Missing when there is no
// log; nothing has moved when the new file cannot be made. keep >= 1. why says what failed.
FileResult rotateLog(const LogFile& log, int keep, uint32_t waitMs, std::string& why);
// Under the mutex: path becomes an empty file of the same owner and mode, its content goes
// (the rotated files stay).
FileResult clearLog(const LogFile& log, uint32_t waitMs, std::string& why);

// The file's size, or false when nothing readable is at path. Only a regular file is
// opened: anything else named there (a FIFO, a device) is refused before it is opened.
bool readFileRange(const std::string& path, uint64_t from, uint64_t maxBytes, std::string& bytes,
                   uint64_t* size);

// Follows a log file as processes append to it. Each poll hands over the lines added since
// the last, whole: a last line without its end waits for the next poll, and goes out as
// partial (complete false) only when its file is replaced. A file that is replaced (rotated
// away, deleted and made again) is told by its first bytes: the rest of the old file is
// read from its rotated name first, when it is there, then the files rotated after it,
// then the new file from its start. A file deleted before it was read to its end is lost.
// How long show --follow waits when a poll found nothing new.
inline constexpr std::chrono::milliseconds kFollowPollInterval{50};

class LogFollower {
 public:
  // sink(line, complete): complete when the line ended with CR LF; a line cut off by the
  // end of a replaced file comes with complete false.
  using Sink = std::function<void(std::string_view line, bool complete)>;

  explicit LogFollower(std::string path) : path_(std::move(path)) {}
  // Lines added since the last call; answers how many.
  size_t poll(const Sink& sink);
  // Hands over a last line that has no end (yet) as partial: for a reader that stops here.
  size_t flushPartial(const Sink& sink);

 private:
  void feed(std::string_view bytes, const Sink& sink, size_t& lines);
  void endOfFile(const Sink& sink, size_t& lines);
  void readRest(std::ifstream& in, uint64_t from, uint64_t size, const Sink& sink, size_t& lines);
  bool sameFile(const std::string& head) const;

  std::string path_;
  std::string head_;  // the first bytes of the file followed, as far as known
  uint64_t offset_ = 0;
  LineSplitter lines_;
};

}  // namespace objstore::logtool
