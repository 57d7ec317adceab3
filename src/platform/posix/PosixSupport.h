// Helpers shared by the POSIX backend files; nothing outside src/platform/posix/ includes it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace objstore::platform::posix {

// Maps an errno value to the system error code the module reports for it.
int32_t errorFromErrno(int err);
// Sets the thread's last error from errno and answers it.
int32_t setLastErrorFromErrno();

// The directory of the named mutexes' lock files: OBJSTORE_SHM_DIR when set (tests and
// private set-ups keep theirs in a directory of their own), else the all-users directory +
// "/locks", which the package makes for the registry service's user alone to add files to.
std::string sharedMemoryDirectory();

// The uid of the system user the registry service runs as ("objstore"); false when the
// machine has no such user.
bool serviceUserId(uid_t& uid);

// Whether a shared file or directory owned by uid may be trusted by this process: root,
// the registry service's user, or the process's own effective user.
bool isTrustedOwner(uid_t uid);

// Whether a file may grow to end bytes without crossing the process's file-size limit
// (RLIMIT_FSIZE, soft): a write beyond it would raise SIGXFSZ, which ends the process.
bool withinFileSizeLimit(uint64_t end);

// Opens an existing regular file without following a symbolic link and without blocking
// (a FIFO or device planted at a shared path is refused, never waited on). Answers -1 with
// errno set: EISDIR for a directory, ENXIO for anything else that is not a regular file.
int openRegularFile(const std::string& path, int flags);

// Opens an existing regular file without following a symbolic link, or creates it with
// mode (fchmod afterwards, so the umask cannot narrow it) when it does not exist. The
// existing file is opened without O_CREAT first, so a file that another user created in a
// sticky shared directory is opened rather than refused. Non-blocking, as openRegularFile.
// Answers -1 with errno set.
int openOrCreateShared(const std::string& path, int flags, unsigned mode, bool* created);

// Makes name in the directory dir with exactly mode, whatever the umask, so that nobody ever
// sees it with another: the file is made under a name of this thread's own, given its mode,
// and renamed into place only if name is still free. 0 when name is there now (made here or
// by another process first: the caller opens it), or errno.
int createFileWithMode(int dir, const std::string& name, unsigned mode);

}  // namespace objstore::platform::posix
