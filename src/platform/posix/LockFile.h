// Lock files of the named mutexes: what a usable one is, and how one is put in place of
// anything else at its name. Used by the mutex itself (in a lock directory of its own
// user) and by the registry service (in the machine's lock directory).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace objstore::platform::posix {

// The first byte is the mark: set while a holder holds the lock. The second byte is set
// (to kLockRetired) in a file that was replaced: a process that still has it open learns
// so when it takes the lock, and opens the name again (a holder also looks at the name
// now and then: a replaced file is not always marked). The file's size says nothing.
inline constexpr char kLockFree = 0;
inline constexpr char kLockHeld = 1;
inline constexpr char kLockRetired = 1;
inline constexpr off_t kRetiredOffset = 1;

// Every lock file's name begins so; no other name in a lock directory is ever replaced.
inline constexpr char kLockFilePrefix[] = "objstore-lock.";

// A regular file with one name, mode 0666 (a mutex that is not Everyone's also takes 0600,
// the mode it makes), owned by root, the service's user or the directory's owner.
bool lockFileIsSound(const struct stat& st, uid_t directoryOwner, bool everyone);

// Puts a new lock file of mode in place of whatever has the name in dir (a directory this
// process may write): made under a name of this thread's own, given its mode and renamed
// over, so that the name always leads to a whole lock file. A file it replaces that a
// process of ours may hold (regular, one name, a trusted owner) is first marked retired,
// under its lock when nobody holds it then; a second name of some other file is never
// written through. An empty directory at the name is removed first. 0, or errno.
int replaceLockFile(int dir, const std::string& name, unsigned mode);

// Makes the lock directory path when it is missing and its parent is a directory of this
// process's own user that nobody else may write (a private set-up's all-users directory):
// mode 0755, no link followed. The directory's descriptor, or -1 with errno set.
int makeOwnLockDirectory(const std::string& path);

}  // namespace objstore::platform::posix
