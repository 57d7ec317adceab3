// What the log's administration tool needs of the system: an empty log put in the place of
// the old one with its owner and mode, and the reasons a process of this user could not
// write a record, in each platform's words.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SecurityAttributes.h"

namespace objstore::platform {

enum class FileResult { Done, Missing, Busy, Failed };

// An empty file beside the log, of the log's owner and mode (Windows: the security the
// writers give the log), made under a name of its own and put in the log's place in one
// step, so that no writer ever finds the log missing. Used under the log's mutex: no
// writer has the log open meanwhile. A file that was made and not put in place goes with
// the object.
class EmptyLog {
 public:
  EmptyLog() = default;
  EmptyLog(const EmptyLog&) = delete;
  EmptyLog& operator=(const EmptyLog&) = delete;
  ~EmptyLog();

  // Done, or Missing when there is no log at path, or Failed with why (the log is no
  // regular file, its owner cannot be given to a new file by this user, ...).
  // security: what the writers make the log with (Windows; the owner and mode are copied
  // elsewhere).
  FileResult prepare(const std::string& path, const SecurityAttributes* security, std::string& why);
  // The empty file takes the log's name; the old content ends under keepAs (a name in the
  // same directory that is free now), or goes when keepAs is empty.
  bool putInPlace(const std::string& keepAs, std::string& why);

 private:
  std::string path_;
  std::string temporary_;  // empty once put in place
};

// Why a writer of this user could not open the log's mutex, in plain words and what to
// do; code is what creating the mutex answered, codeText the system's text for it.
std::string mutexFailureReason(const std::string& mutexName, int32_t code, const std::string& codeText);

// Whether this user may make the log file in directory dir (a writer makes a missing log).
bool mayCreateFileIn(const std::string& dir);

// What keeps a writer of this user from the log file, and what to do about it.
enum class LogFileTrouble {
  Missing,      // no log, and a directory this user may not make one in
  NotWritable,  // a log this user may not write
  NotAFile,     // something that is no regular file has the log's name
};
std::string logFileAdvice(const std::string& path, LogFileTrouble trouble);

// Why the switches cannot be read when the registry answered code, in plain words and what
// to do; empty for a code that says nothing beyond "the key is missing".
std::string registryFailureReason(int32_t code);

}  // namespace objstore::platform
