// The lock files of named mutexes, made by the service in its lock directory on a client's
// request: only the service (or its owner) adds names there, so no other user can plant a
// FIFO, a link or a file of their own where a host opens its lock, and whatever is found
// there that is not a lock file is replaced.
#pragma once

#include <cstdint>
#include <string>

namespace objstore::objstored {

class LockFiles {
 public:
  LockFiles() = default;
  LockFiles(const LockFiles&) = delete;
  LockFiles& operator=(const LockFiles&) = delete;
  ~LockFiles();

  // Opens the directory; false with *why set when it is missing, not a directory, or
  // someone else than this user or root owns or may write it.
  bool open(const std::string& directory, std::string* why);
  // 0 when fileName (one path component of at most 255 bytes, not "." or "..") is a lock
  // file afterwards (a regular file of root, this user or the directory's owner, mode 0666,
  // one name, of any size): made when missing, and, under a lock file's name
  // ("objstore-lock."...), anything else there replaced by a new one; 87 for a name that is
  // not one, 5 when something else has any other name or it cannot be made, 3 with no
  // directory.
  int32_t create(const std::string& fileName) const;

 private:
  int dir_ = -1;
};

// One path component a lock file may be named: 1 to 255 bytes, no '/' or NUL, not "." or "..".
bool validLockFileName(const std::string& name);

}  // namespace objstore::objstored
