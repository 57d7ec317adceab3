// The files of the registry store: used only when this user alone can change them, checked
// on open descriptors before SQLite opens them by name.
#pragma once

#include <string>
#include <sys/types.h>

namespace objstore::platform::posix {

// A directory the product makes: writable by its owner only (mode), never a link.
int32_t makeOwnDirectory(const std::string& dir, mode_t mode);
// 0 when fd (opened with O_NOFOLLOW|O_NONBLOCK) is a regular file or directory that this
// user owns, nobody else may write and (a file) has one name; else 5 and the reason.
int32_t checkOwnDescriptor(int fd, const std::string& path, bool directory, std::string* reason);
int32_t checkOwnDirectory(const std::string& dir, std::string* reason);
std::string directoryOf(const std::string& path);
// An empty file, or a database whose header is SQLite's and whose application id is ours or
// not yet set.
bool isStoreOrEmpty(int fd);
// A database header that marks the file as being in write-ahead-log mode.
bool isWriteAheadStore(int fd);
// The journal beside the store, made once with the store's mode and checked as the store.
int32_t prepareJournal(const std::string& journal, bool readOnly, std::string* reason);
// A side file SQLite makes itself when it needs one (the write-ahead log): 0 when it is
// missing, or there and checked as the store; else 5 and the reason.
int32_t checkSideFile(const std::string& file, std::string* reason);
// path as an SQLite URI's file name: every byte but the plainest percent-encoded.
std::string uriFileName(const std::string& path);

}  // namespace objstore::platform::posix
