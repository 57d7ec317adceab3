// Helpers shared by the POSIX backend files; nothing outside src/platform/posix/ includes it.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::platform::posix {

// Maps an errno value to the system error code the module reports for it.
int32_t errorFromErrno(int err);
// Sets the thread's last error from errno and answers it.
int32_t setLastErrorFromErrno();

// The directory that holds the shared-memory objects of named mutexes: /dev/shm, or
// OBJSTORE_SHM_DIR when set (tests keep their objects in their own temporary directory).
std::string sharedMemoryDirectory();

// Opens an existing regular file without following a symbolic link and without blocking
// (a FIFO or device planted at a shared path is refused, never waited on). Answers -1 with
// errno set: EACCES for anything that is not a regular file, EISDIR for a directory.
int openRegularFile(const std::string& path, int flags);

// Opens an existing regular file without following a symbolic link, or creates it with
// mode (fchmod afterwards, so the umask cannot narrow it) when it does not exist. The
// existing file is opened without O_CREAT first, so a file that another user created in a
// sticky shared directory is opened rather than refused. Non-blocking, as openRegularFile.
// Answers -1 with errno set.
int openOrCreateShared(const std::string& path, int flags, unsigned mode, bool* created);

}  // namespace objstore::platform::posix
