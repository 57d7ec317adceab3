// Files shared between processes: opened for appending while other processes may open
// them for reading and writing, created for every local user when the security attributes
// grant Everyone access, never kept open between records.
//
// POSIX: no symbolic link is followed (O_NOFOLLOW), only regular files are accepted, an
// existing file is opened without O_CREAT (so a file another user created in a sticky
// shared directory is appended to, not refused), and a new file gets its mode by fchmod so
// that the umask cannot narrow it. Writes use O_APPEND: one write is one record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SecurityAttributes.h"

namespace objstore::platform {

using FileHandle = void*;

enum class FileDisposition { OpenExisting, OpenAlways };

// Opens path for reading and writing (readOnly: reading only), sharing both. Null with the
// last error set on failure.
FileHandle openSharedFile(const std::string& path, bool readOnly, FileDisposition disposition,
                          const SecurityAttributes* attributes);
// Moves to the end and writes all bytes in one call; false with the last error set. POSIX:
// a write that would make the file cross the process's file-size limit is not made (223),
// where the system would end the process with SIGXFSZ.
bool appendToFile(FileHandle file, const char* data, uint32_t size);
void closeFile(FileHandle file);
// False with the last error set (2 when the file does not exist).
bool deleteFile(const std::string& path);

// The largest file readRegularFile reads: no configuration file comes near it.
inline constexpr uint32_t kMaxRegularFileSize = 1024 * 1024;

// The whole content of a regular file. Anything else at path (a directory, a FIFO or a
// device, a pipe on Windows) answers false with the last error set, without waiting for a
// writer: it is opened non-blocking and checked before it is read. A file larger than
// kMaxRegularFileSize, or one that grows past it while it is read, answers false with 223;
// no more than one byte beyond the bound is ever read.
bool readRegularFile(const std::string& path, std::string& content);

}  // namespace objstore::platform
