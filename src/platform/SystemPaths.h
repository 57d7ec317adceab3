// Where the system keeps shared state: environment-string expansion (as
// ExpandEnvironmentStringsA), the all-users profile directory and the Windows directory.
//
// POSIX: "%ALLUSERSPROFILE%" expands to the environment variable when set, else to the
// default all-users directory (OBJSTORE_DEFAULT_ALLUSERS_DIR, /var/lib/objstore unless the
// build says otherwise); the Windows directory is "/", so its drive root is "/". Paths keep
// the platform's backslashes in the logic; the POSIX file services read '\\' as '/'.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::platform {

// As ExpandEnvironmentStringsA: %NAME% is replaced by the variable's value; a name that is
// not set stays as written. Answers the size needed including the terminating zero, or 0
// with the last error set; when size is large enough, the expansion is written to buffer.
uint32_t expandEnvironmentStrings(const char* text, char* buffer, uint32_t size);

// The all-users profile directory (what "%ALLUSERSPROFILE%" expands to).
std::string allUsersDirectory();

// As GetWindowsDirectoryA: the length written (without the zero), the size needed when the
// buffer is too small, or 0 on failure.
uint32_t windowsDirectory(char* buffer, uint32_t size);

// A path of the logic (backslash-separated) as the platform's file services take it.
std::string nativePath(const std::string& path);

// For the tools' help texts: an "Environment:" and a "Files:" paragraph naming the variables
// that move the machine's shared state and where it is kept without them. logName is the log
// file's name (the local id followed by ".log").
std::string sharedStateHelp(const std::string& logName);

}  // namespace objstore::platform
