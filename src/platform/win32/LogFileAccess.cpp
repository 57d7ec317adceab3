// Win32: the empty log is made with the security the writers give the log and takes its
// place with ReplaceFileA, which keeps the old file's security and, when asked, its content
// under the rotated name.
#include "platform/LogFileAccess.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/ErrorCodes.h"
#include "platform/SystemError.h"

namespace objstore::platform {

namespace {

std::string codeText(DWORD code) {
  char text[512];
  const uint32_t n = formatSystemMessage(static_cast<int32_t>(code), text, sizeof text);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + " (" + std::to_string(code) + ")";
}

// A reader that has the log open for a moment (one poll of a follower) makes the
// replacement wait for it; the writers do not, they wait for the mutex that the caller holds.
bool busy(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         code == ERROR_LOCK_VIOLATION;
}

}  // namespace

EmptyLog::~EmptyLog() {
  if (!temporary_.empty()) DeleteFileA(temporary_.c_str());
}

FileResult EmptyLog::prepare(const std::string& path, const SecurityAttributes* security, std::string& why) {
  path_ = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    why = missing ? "there is no log file " + path : "cannot look at " + path + ": " + codeText(err);
    return missing ? FileResult::Missing : FileResult::Failed;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    why = path + " is not a regular file: left as it is";
    return FileResult::Failed;
  }
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto* sa = reinterpret_cast<SECURITY_ATTRIBUTES*>(const_cast<SecurityAttributes*>(security));
  for (int n = 0; n < 100; ++n) {
    const std::string candidate = dir + "." + name + ".new-" + std::to_string(GetCurrentProcessId()) +
                                  (n ? "-" + std::to_string(n) : std::string());
    HANDLE h = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, sa,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
      why = "cannot make a new log beside " + path + ": " + codeText(err);
      return FileResult::Failed;
    }
    CloseHandle(h);
    temporary_ = candidate;
    return FileResult::Done;
  }
  why = "cannot make a new log beside " + path + ": every name tried is taken";
  return FileResult::Failed;
}

bool EmptyLog::putInPlace(const std::string& keepAs, std::string& why) {
  const char* backup = keepAs.empty() ? nullptr : keepAs.c_str();
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ReplaceFileA(path_.c_str(), temporary_.c_str(), backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      temporary_.clear();
      return true;
    }
    err = GetLastError();
    if (err == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      // The old log has its rotated name already; the new one still needs the log's.
      if (MoveFileExA(temporary_.c_str(), path_.c_str(), 0)) {
        temporary_.clear();
        return true;
      }
      err = GetLastError();
      break;
    }
    if (!busy(err)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  why = "cannot put the new log in the place of " + path_ + ": " + codeText(err);
  return false;
}

std::string mutexFailureReason(const std::string& mutexName, int32_t code, const std::string& codeText) {
  std::string text = "the log's mutex " + mutexName + " cannot be opened: " + codeText + " (" + std::to_string(code) + ")";
  if (code == kErrorInvalidHandle)
    return text + "; another program holds the name as an object that is no mutex: end it";
  if (code == kErrorAccessDenied)
    return text + "; another account made the mutex without access for this one: end its processes";
  return text;
}

bool mayCreateFileIn(const std::string& dir) {
  // What a writer would do, with a name of our own that goes when it is closed.
  const std::string probe = dir + "\\.objstore-log-probe-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
  CloseHandle(h);
  return true;
}

std::string logFileAdvice(const std::string& path, LogFileTrouble trouble) {
  const std::string grant = "icacls \"" + path + "\" /grant *S-1-1-0:M";
  switch (trouble) {
    case LogFileTrouble::Missing: return "an administrator makes it for every user: type nul > \"" + path + "\" && " + grant;
    case LogFileTrouble::NotWritable: return "an administrator lets every user write it: " + grant;
    case LogFileTrouble::NotAFile: break;
  }
  return "an administrator removes it and makes an empty log for every user: rmdir /s /q \"" + path +
         "\" && type nul > \"" + path + "\" && " + grant;
}

std::string registryFailureReason(int32_t) { return std::string(); }

}  // namespace objstore::platform
