// Files that hold one user's private data (what a capture records of a device's answers),
// the drop directory every user writes them into, and the registry key only an
// administrator may change.
//
// POSIX: the drop directory is mode 1733 and root's (or, in a private set-up, the running
// user's): every user may add a name, nobody but its owner may list, read or rename another
// user's; each file is made O_CREAT | O_EXCL | O_NOFOLLOW with mode 0600 beside a descriptor
// of that directory. Windows: the directory lets users add files but not list them, each file
// carries a protected access list of its user and the Administrators alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"
#include "platform/ProcessInfo.h"
#include "platform/Registry.h"

namespace objstore::platform {

// Root natively; a member of the Administrators group on Windows.
bool isAdministrator();

// 0 when path is a drop directory that can be trusted; 2 (3) when it is missing, 5 when its
// owner or mode is not that of one (natively), else the platform's code.
int32_t checkDropDirectory(const std::string& path);

// Makes path a drop directory (or gives an existing one the owner and rights of one): 0, 5
// when this process is no administrator, else the platform's code.
int32_t makeDropDirectory(const std::string& path);

// Makes directory\name for this user alone and opens it for appending; null with the last
// error set, 80 when the name is taken. The directory is checked as checkDropDirectory does,
// on the same descriptor the file is made beside.
FileHandle createPrivateFile(const std::string& directory, const std::string& name);
// Appends to a file createPrivateFile made, in one call: false with the last error set. The
// caller keeps the file below largestFileSize(): no check is made per write.
bool appendToPrivateFile(FileHandle file, const char* data, uint32_t size);
// The size no file of this process may cross (natively the soft RLIMIT_FSIZE, past which a
// write ends the process), or UINT64_MAX.
uint64_t largestFileSize();

// Opens parent\path for access, creating it when missing, so that only administrators may
// change it and every user may read it (regKeyWritableByOthers answers false for it); an
// existing key of that name loses any other user's rights: natively it goes with every key
// below it and is made again (parent must be the hive's root), on Windows it becomes the
// Administrators' with their rights alone. 5 when this process is no administrator.
int32_t regCreateAdministratorsKey(RegistryHandle parent, const char* path, uint32_t access, RegistryHandle* key);

}  // namespace objstore::platform
