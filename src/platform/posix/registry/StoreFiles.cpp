// POSIX backend: the files of the registry store, checked before SQLite sees them.
#include "platform/posix/registry/StoreFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/PosixSupport.h"
#include "platform/posix/registry/StoreInternal.h"

namespace objstore::platform::posix {

// Directories the product creates: writable for their owner only, so that no other user
// can plant a name in them (a FIFO, a link, a file of their own). The all-users directory is
// 0755 (the log lives there); the store's own directory 0700. What is there must be a
// directory, not a link to one.
int32_t makeOwnDirectory(const std::string& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) {
    if (::chmod(dir.c_str(), mode) != 0) return errorFromErrno(errno);
    return kErrorSuccess;
  }
  if (errno != EEXIST) return errorFromErrno(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return errorFromErrno(errno);
  return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorAccessDenied;
}

// A file or directory of the store is used only when this user alone can change it: owned
// by the process's effective user, writable by nobody else, and (a file) with one name, so
// that no link from elsewhere leads into it. fd was opened with O_NOFOLLOW|O_NONBLOCK.
int32_t checkOwnDescriptor(int fd, const std::string& path, bool directory, std::string* reason) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    say(reason, path + ": " + std::strerror(errno));
    return errorFromErrno(errno);
  }
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    say(reason, path + (directory ? ": not a directory" : ": not a regular file"));
    return kErrorAccessDenied;
  }
  if (st.st_uid != ::geteuid()) {
    say(reason, path + ": owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
                    std::to_string(::geteuid()) + ")");
    return kErrorAccessDenied;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    say(reason, path + ": writable by other users (mode " + mode + ")");
    return kErrorAccessDenied;
  }
  if (!directory && st.st_nlink != 1) {
    say(reason, path + ": has " + std::to_string(st.st_nlink) + " names (hard links)");
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t checkOwnDirectory(const std::string& dir, std::string* reason) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    say(reason, dir + ": " + (err == ELOOP || err == ENOTDIR ? "not a directory" : std::strerror(err)));
    if (err == ENOENT) return kErrorPathNotFound;
    return err == ENOTDIR || err == ELOOP ? kErrorAccessDenied : errorFromErrno(err);
  }
  const int32_t code = checkOwnDescriptor(fd, dir, true, reason);
  ::close(fd);
  return code;
}


// The database header: "SQLite format 3" and the application id (big-endian, offset 68).
bool isStoreOrEmpty(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_size == 0) return true;
  unsigned char header[100];
  if (st.st_size < static_cast<off_t>(sizeof header) || ::pread(fd, header, sizeof header, 0) != sizeof header)
    return false;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  const uint32_t application = static_cast<uint32_t>(header[68]) << 24 | static_cast<uint32_t>(header[69]) << 16 |
                               static_cast<uint32_t>(header[70]) << 8 | header[71];
  return application == 0 || application == static_cast<uint32_t>(kStoreApplicationId);
}

// Bytes 18 and 19 of the header, the file format's write and read versions: 2 in
// write-ahead-log mode.
bool isWriteAheadStore(int fd) {
  unsigned char versions[2];
  return ::pread(fd, versions, sizeof versions, 18) == sizeof versions && versions[0] == 2 && versions[1] == 2;
}

// The rollback journal beside the store is made once, with the store's mode, and kept in
// place (journal_mode=PERSIST). It must be ours alone before SQLite opens it by name
// (SQLite opens without O_NONBLOCK, and a FIFO there would hang it; a journal someone else
// wrote would be rolled back into the store). A journal that cannot be made (a read-only
// directory) leaves the store readable; writes then fail as the platform's do.
int32_t prepareJournal(const std::string& journal, bool readOnly, std::string* reason) {
  bool created = false;
  int fd = readOnly ? openRegularFile(journal, O_RDONLY) : openOrCreateShared(journal, O_RDWR, 0600, &created);
  if (fd < 0 && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) fd = openRegularFile(journal, O_RDONLY);
  if (fd >= 0) {
    const int32_t code = checkOwnDescriptor(fd, journal, false, reason);
    ::close(fd);
    return code;
  }
  // Missing or not ours to make: SQLite will fail the write. A link, a FIFO or a directory
  // there: refused, SQLite would follow or wait on it.
  if (errno == ENOENT || errno == EACCES || errno == EROFS || errno == EPERM) return kErrorSuccess;
  say(reason, journal + ": not a regular file");
  return kErrorAccessDenied;
}

int32_t checkSideFile(const std::string& file, std::string* reason) {
  const int fd = openRegularFile(file, O_RDONLY);
  if (fd >= 0) {
    const int32_t code = checkOwnDescriptor(fd, file, false, reason);
    ::close(fd);
    return code;
  }
  if (errno == ENOENT) return kErrorSuccess;
  say(reason, file + ": " + (errno == ENXIO || errno == EISDIR || errno == ELOOP ? "not a regular file"
                                                                                 : std::strerror(errno)));
  return kErrorAccessDenied;
}

// path as an SQLite URI's file name: every byte but the plainest percent-encoded.
std::string uriFileName(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '-' || c == '_') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

int32_t RegistryStore::checkStore(const std::string& path, std::string* reason) {
  const int fd = openRegularFile(path, O_RDONLY);
  if (fd < 0) {
    const int err = errno;
    say(reason, path + ": " + (err == ENXIO || err == EISDIR || err == ELOOP ? "not a regular file" : std::strerror(err)));
    return errorFromErrno(err);
  }
  struct stat st {};
  const bool marked = ::fstat(fd, &st) == 0 && st.st_size > 0 && isStoreOrEmpty(fd);
  ::close(fd);
  if (!marked) {
    say(reason, path + ": not a registry store (no database of ours)");
    return kErrorBadDb;
  }
  // immutable: no lock taken, no journal looked for or rolled back; the file is only read.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2((uriFileName(path) + "?immutable=1").c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  int32_t code = storeCode(rc);
  if (db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_exec(db, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
  }
  int64_t application = 0, version = 0;
  if (code == kErrorSuccess && readInteger(db, "PRAGMA application_id", &application, &code) &&
      readInteger(db, "PRAGMA user_version", &version, &code)) {
    if (application != kStoreApplicationId || version < 1 || version > kStoreSchemaVersion) {
      say(reason, path + ": not a registry store of a known version");
      code = kErrorBadDb;
    } else if ((code = checkSchemaObjects(db, version)) != kErrorSuccess) {
      say(reason, path + ": holds objects that are not the store's");
    } else {
      sqlite3_stmt* s = nullptr;
      rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &s, nullptr);
      if (rc == SQLITE_OK) rc = sqlite3_step(s);
      const auto* answer = rc == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : nullptr;
      if (!answer || std::strcmp(answer, "ok") != 0) {
        say(reason, path + ": damaged (" + (answer ? answer : sqlite3_errmsg(db)) + ")");
        code = kErrorBadDb;
      }
      sqlite3_finalize(s);
    }
  } else if (code != kErrorSuccess && reason && reason->empty()) {
    say(reason, path + ": cannot be read as a database (" + (db ? sqlite3_errmsg(db) : "out of memory") + ")");
    if (code == kErrorSuccess) code = kErrorBadDb;
  }
  sqlite3_close_v2(db);
  return code;
}

}  // namespace objstore::platform::posix
